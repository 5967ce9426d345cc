#!/bin/sh
# Runs a command in a pid namespace of its own, as a pool in a container runs:
# a process group that began outside it reads there as 0. Skipped (77) where
# no namespace can be made (not root, or a sandbox that forbids it).
unshare --pid --fork --mount-proc true 2>/dev/null || exit 77
exec unshare --pid --fork --mount-proc "$@"
