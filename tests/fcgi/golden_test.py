#!/usr/bin/env python3
"""The REXX integration programs through one long-lived worker: each program
runs twice, the whole list in order and then in reverse, all in the same
worker, and each run must write what the program writes when it runs alone
in a new process, as under CGI, given the same environment and input.

    golden_test.py VOQSERV_FCGI LIBRARY_DIR SOURCE_DIR"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fcgi_client  # noqa: E402

program, libdir, source = (os.path.abspath(p) for p in sys.argv[1:4])
integration = os.path.join(source, 'tests', 'integration')

# Programs the pool cannot give what a new process has, as docs/fcgi.md says
# of what it cannot reset:
LEFT_OUT = {
    # runs under faketime from its start (a "/* faketime: */" line): the
    # clock of a whole process is fixed from outside, and a worker serves
    # every request on the real clock.
    'headers_stem.rexx',
}

scratch = tempfile.mkdtemp(prefix='voq-fcgi-golden-')
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print('FAIL:', what)


# A copy of the programs and their routines, since each runs in its own
# directory, as CGI servers run a program, and may leave files there.
root = os.path.join(scratch, 'integration')
shutil.copytree(integration, root, ignore=shutil.ignore_patterns('*_test.sh', '*.cpp'))
programs = sorted(name for name in os.listdir(root)
                  if name.endswith('.rexx') and name not in LEFT_OUT)
faked = [name for name in programs if '/* faketime: ' in open(os.path.join(root, name)).read()]
check(not faked, f'programs under faketime that the list does not leave out: {faked}')


def environment(name, run):
    """What run.sh gives a program, and what a CGI server gives any program,
    as parameters of the request and as the environment of the new process."""
    here = os.path.join(scratch, f'run-{run}-{name}')
    os.mkdir(here)
    return {'GATEWAY_INTERFACE': 'CGI/1.1', 'SCRIPT_FILENAME': os.path.join(root, name),
            'DOCUMENT_ROOT': root, 'PATH': '/usr/local/bin:/usr/bin:/bin',
            'REGINA_ADDON_DIR': libdir, 'LD_LIBRARY_PATH': libdir,
            'REGINA_MACROS': os.path.join(root, 'lib'), 'REXX_PATH': os.path.join(root, 'lib'),
            'TEST_DIR': root, 'TEST_SCRATCH': here, 'VOQ_INTERPRETER': 'regina'}


def body_of(name):
    stdin = os.path.join(root, name[:-len('.rexx')] + '.stdin')
    return open(stdin, 'rb').read() if os.path.exists(stdin) else b''


def alone(name):
    """The program in a process of its own, in its own directory."""
    env = environment(name, 'cgi')
    done = subprocess.run(['regina', env['SCRIPT_FILENAME']], input=body_of(name), env=env,
                          cwd=root, capture_output=True, timeout=60)
    return done.stdout, done.stderr


socket_path = os.path.join(scratch, 'pool.sock')
words = [program, '--socket', socket_path, '--workers', '1', '--max-requests', '100000']
if os.geteuid() == 0:
    words.append('--allow-root')
log = open(os.path.join(scratch, 'pool.log'), 'w+')
pool = subprocess.Popen(words, env={'REGINA_ADDON_DIR': libdir, 'LD_LIBRARY_PATH': libdir},
                        cwd=scratch, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
try:
    for _ in range(100):
        if os.path.exists(socket_path) or pool.poll() is not None:
            break
        time.sleep(0.05)
    # The socket is made before the worker is started: its pid once it is.
    for _ in range(100):
        with open(f'/proc/{pool.pid}/task/{pool.pid}/children') as f:
            workers = f.read().split()
        if workers:
            break
        time.sleep(0.05)
    expected = {name: alone(name) for name in programs}
    for name, (out, err) in expected.items():
        passes = name[:-len('.rexx')] + '.expected' in os.listdir(root) or (
            b'ok - ' in out and b'not ok' not in out)
        check(out and passes, f'{name} alone passes, as run.sh has it: {out[-300:]!r} {err[-300:]!r}')
    no_answer = b'Status: 500 Internal Server Error\r\n'
    for run, name in enumerate(programs + programs[::-1]):
        wanted, wanted_errors = expected[name]
        body = body_of(name)
        out, err, done = fcgi_client.request(socket_path, environment(name, run), body)
        same = out == wanted or (not wanted and out.startswith(no_answer))
        check(done and same, f'run {run}, {name}: differs from the program alone\n'
              f'--- alone:\n{wanted.decode(errors="replace")}{wanted_errors.decode(errors="replace")}'
              f'--- in the worker:\n{out.decode(errors="replace")}{err.decode(errors="replace")}')
    with open(f'/proc/{pool.pid}/task/{pool.pid}/children') as f:
        check(f.read().split() == workers, 'one worker ran every program')
finally:
    if pool.poll() is None:
        pool.send_signal(signal.SIGTERM)
    try:
        pool.wait(20)
    except subprocess.TimeoutExpired:
        pool.kill()
        pool.wait()
    log.seek(0)
    pool_log = log.read()
    shutil.rmtree(scratch, ignore_errors=True)
if failures:
    print('--- the pool\'s log:\n' + pool_log)
    sys.exit(1)
print(f'golden: {len(programs)} programs, each twice in one worker, as alone')
