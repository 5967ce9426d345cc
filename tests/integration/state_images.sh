# Sourced by the counter tests: images of the counters file built byte by
# byte, to compare with what the package wrote.
#   record TOTAL NAME [RESERVED_OCTAL_ESCAPES]   one 72-byte record on stdout
#   image NAME=TOTAL ...                          64 records; "-" is a free slot
record() {
  local total=$1 name=$2 reserved=${3:-'\0\0\0'}
  local t=$(( total & 0xffffffff ))
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((t & 255)) $((t >> 8 & 255)) $((t >> 16 & 255)) $((t >> 24 & 255)))"
  printf '%s' "$name"
  head -c $((65 - ${#name})) /dev/zero
  printf "$reserved"
}
image() {
  local slot n=0
  for slot in "$@"; do
    if [ "$slot" = - ]; then record 0 ''; else record "${slot#*=}" "${slot%%=*}"; fi
    n=$((n + 1))
  done
  head -c $(((64 - n) * 72)) /dev/zero
}
# Compares FILE with the image of the remaining arguments; shows both on a difference.
same_image() {
  local file=$1 label=$2
  shift 2
  if image "$@" | cmp -s - "$file"; then
    echo "ok - $label"
  else
    echo "not ok - $label: the file differs from the image of $*"
    echo "--- expected"; image "$@" | od -A d -t x1 | head -20
    echo "--- file"; od -A d -t x1 "$file" | head -20
    return 1
  fi
}
