#!/usr/bin/env python3
"""voqserv-fcgi on a Unix socket in a scratch directory, talked to in
FastCGI as a web server would.

    host_test.py CASE VOQSERV_FCGI LIBRARY_DIR SOURCE_DIR

CASE is one of: cgi, reset, fresh, timeout, stop, master, memory, response,
load, listeners, requests, body, pidfile, records, slow."""
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fcgi_client  # noqa: E402

case, program, libdir, source = sys.argv[1:5]
htdocs = os.path.join(source, 'examples', 'site', 'htdocs')
scratch = tempfile.mkdtemp(prefix='voq-fcgi-test-')
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print('FAIL:', what)


def write(name, text):
    path = os.path.join(scratch, 'root', name)
    with open(path, 'w') as f:
        f.write('options NOEXT_COMMANDS_AS_FUNCS\n' + text)
    return path


def children(pid):
    try:
        with open(f'/proc/{pid}/task/{pid}/children') as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def within(seconds, condition):
    """Whether condition() comes true before the seconds pass: looked at
    often, so that a test waits as long as a loaded machine needs, no longer."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def alive(pid):
    """Whether any thread of the process runs: its first thread shows a
    zombie as soon as it ends, while another may still hold its descriptors."""
    try:
        threads = os.listdir(f'/proc/{pid}/task')
    except OSError:
        return False
    for thread in threads:
        try:
            with open(f'/proc/{pid}/task/{thread}/stat') as f:
                if f.read().split(') ')[1][0] not in 'ZX':
                    return True
        except OSError:
            pass
    return False


class Server:
    """The pool, started by pid and stopped by pid, whatever happens."""

    def __init__(self, *options, stdin=subprocess.DEVNULL, address=None, memory=None):
        self.socket = address or os.path.join(scratch, 'pool.sock')
        env = {'PATH': '/opt/pool/bin:' + os.environ.get('PATH', '/usr/bin:/bin'),
               'REGINA_ADDON_DIR': libdir, 'LD_LIBRARY_PATH': libdir,
               'HTTP_PROXY': 'http://pool.invalid', 'SECRET_TOKEN': 'pool-only', 'HOME': scratch,
               'VOQ_TEST_SETTING': 'kept', 'OTHER': 'passed on'}
        words = [program, *options] if address else [program, '--socket', self.socket, *options]
        if os.geteuid() == 0:
            words.append('--allow-root')
        # A log of each pool's own, appended to, so that the test's reading
        # it (from its start) never moves where the pool writes next.
        log, n = os.path.join(scratch, 'pool.log'), 1
        while os.path.exists(log):
            n += 1
            log = os.path.join(scratch, f'pool-{n}.log')
        self.log = open(log, 'a+')
        limit = None
        if memory:  # address space of the pool and its workers, in bytes
            def limit():
                resource.setrlimit(resource.RLIMIT_AS, (memory, memory))
        self.process = subprocess.Popen(words, env=env, cwd=scratch, stdin=stdin,
                                        stdout=self.log, stderr=self.log, preexec_fn=limit)
        # Its start line comes once it listens and its workers are forked.
        for _ in range(200):
            if 'listening on' in self.text() or self.process.poll() is not None:
                break
            time.sleep(0.05)
        assert self.process.poll() is None and 'listening on' in self.text(), \
            'the pool did not start: ' + self.text()
        self.workers = children(self.process.pid)

    def text(self):
        self.log.seek(0)
        return self.log.read()

    def stop(self, within=20):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(within)
        except subprocess.TimeoutExpired:
            for pid in children(self.process.pid):
                os.kill(pid, signal.SIGKILL)
            self.process.kill()
            self.process.wait()
            return False
        return True


def params(script, method='GET', query='', body=b'', **extra):
    p = {'GATEWAY_INTERFACE': 'CGI/1.1', 'SERVER_PROTOCOL': 'HTTP/1.1', 'SERVER_SOFTWARE': 'cgi-run',
         'SERVER_NAME': 'localhost', 'SERVER_PORT': '80', 'REMOTE_ADDR': '127.0.0.1',
         'SCRIPT_NAME': '/' + os.path.basename(script), 'SCRIPT_FILENAME': script,
         'REQUEST_METHOD': method, 'QUERY_STRING': query,
         'DOCUMENT_ROOT': os.path.dirname(script)}
    if body:
        p['CONTENT_LENGTH'] = str(len(body))
        p['CONTENT_TYPE'] = 'application/x-www-form-urlencoded'
    p.update(extra)
    return p


def without_dates(text):
    return re.sub(rb'(?m)^(Date|Expires|Last-Modified): .*$', b'', text)


def cgi_run(script, query='', body=None):
    words = [os.path.join(source, 'tools', 'cgi-run'), '-l', libdir, '-q', query,
             '-e', 'DOCUMENT_ROOT=' + os.path.dirname(script)]
    if body is not None:
        words += ['-d', '-']
    words.append(script)
    return subprocess.run(words, input=body or b'', capture_output=True, timeout=30).stdout


def status_of(out):
    found = re.match(rb'Status: (\d+)', out)
    return int(found.group(1)) if found else 200


def case_cgi(server):
    # The example site's form, by GET and by POST: the same bytes as CGI.
    show = os.path.join(htdocs, 'show.rexx')
    for query, body in (('NAME=Ada&COMMENT=a%26b&COLOUR=red&COLOUR=blue', None),
                        ('', b'NAME=Grace&COMMENT=%3Cb%3E&COLOUR=green')):
        method = 'POST' if body else 'GET'
        out, err, done = fcgi_client.request(server.socket, params(show, method, query, body or b''),
                                             body or b'')
        check(done, f'{method} show.rexx completed')
        check(b'<ol id="elements">' in out, f'{method} show.rexx rendered the page')
        check(without_dates(out) == without_dates(cgi_run(show, query, body)),
              f'{method} show.rexx gives what CGI gives:\n{out[:300]!r}')
    # The environment is the request's over a fixed base: of the pool's own
    # variables only the interpreter's and those --env names, no HTTP_PROXY.
    env = write('env.rexx', """say 'Content-Type: text/plain'; say
names = 'PATH REGINA_ADDON_DIR HTTP_PROXY HTTP_HOST VOQ_TEST_SETTING SECRET_TOKEN HOME GREETING OTHER'
do i = 1 to words(names)
  say word(names, i)'='value(word(names, i), , 'ENVIRONMENT')
end
""")
    out, _, _ = fcgi_client.request(server.socket, params(env, HTTP_PROXY='http://client.invalid',
                                                          HTTP_HOST='example.org'))
    check(out.endswith(f'PATH=/usr/local/bin:/usr/bin:/bin\nREGINA_ADDON_DIR={libdir}\nHTTP_PROXY=\n'
                       'HTTP_HOST=example.org\nVOQ_TEST_SETTING=kept\nSECRET_TOKEN=\nHOME=\n'
                       'GREETING=hi there\nOTHER=passed on\n'.encode()),
          f'the base, the --env names and the request, no proxy: {out!r}')
    # Programs that may not run: nothing runs, and the log says why.
    root = os.path.join(scratch, 'root')
    os.symlink(os.path.join(htdocs, 'show.rexx'), os.path.join(root, 'linked.rexx'))
    write('page.txt', "say 'Content-Type: text/plain'; say; say 'ran'\n")
    for script, status in ((os.path.join(root, 'missing.rexx'), 404),
                           (os.path.join(root, 'linked.rexx'), 403),
                           (os.path.join(root, '..', 'pool.log'), 403),
                           (os.path.join(root, 'page.txt'), 403),
                           (root, 403)):
        out, err, done = fcgi_client.request(server.socket, params(script, DOCUMENT_ROOT=root))
        check(done and status_of(out) == status and b'ran' not in out and err,
              f'{script}: status {status}, not run: {out!r} {err!r}')
    # A program changed on disk is read again.
    page = write('changes.rexx', "say 'Content-Type: text/plain'; say; say 'one'\n")
    first, _, _ = fcgi_client.request(server.socket, params(page))
    write('changes.rexx', "say 'Content-Type: text/plain'; say; say 'two, longer'\n")
    second, _, _ = fcgi_client.request(server.socket, params(page))
    check(first.endswith(b'one\n') and second.endswith(b'two, longer\n'), 'a changed program is re-read')
    # A syntax error's message goes to the error stream, as a CGI server logs it.
    broken = write('broken.rexx', "say 'Content-Type: text/plain'; say; say 'x'\nif then\n")
    out, err, done = fcgi_client.request(server.socket, params(broken))
    check(done and b'Error' in err, f'a syntax error reaches the error stream: {err!r}')
    check(b'wrote no response' in err and err.index(b'Error') < err.index(b'wrote no response'),
          f'the program\'s own message first, the host\'s line after it: {err!r}')


def case_reset(server):
    root = os.path.join(scratch, 'root')
    left = os.path.join(root, 'left.txt')
    leave = write('leave.rexx', f"""
call value 'VOQ_LEFT', 'set', 'ENVIRONMENT'
queue 'left behind'
call lineout '{left}', 'open'
call directory '/'
say 'Content-Type: text/plain'; say
say 'body:' charin(, , 100)
""")
    look = write('look.rexx', f"""
say 'Content-Type: text/plain'; say
say 'env:' value('VOQ_LEFT', , 'ENVIRONMENT')
say 'queued:' queued()
say 'stream:' stream('{left}', 'S')
say 'dir:' directory()
say 'body:' charin(, , 100)
""")
    out, _, _ = fcgi_client.request(server.socket, params(leave, 'POST', body=b'a=1&b=2'), b'a=1&b=2')
    check(out.endswith(b'body: a=1&b=2\n'), f'the body arrives on descriptor 0: {out!r}')
    out, _, _ = fcgi_client.request(server.socket, params(look))
    expected = (f'env: \nqueued: 0\nstream: UNKNOWN\ndir: {os.path.realpath(root)}\nbody: \n').encode()
    check(out.endswith(expected), f'the next request sees nothing left: {out!r}')


def text_page(body):
    return "say 'Content-Type: text/plain'; say\n" + body


def run(server, script, **extra):
    out, err, done = fcgi_client.request(server.socket, params(script, **extra))
    check(done, f'{os.path.basename(script)} completed: {out!r} {err!r}')
    return out.split(b'\n\n', 1)[-1].decode(errors='replace'), err


def worker_signals():
    """The signal lines of the one worker's status, read once it waits for the
    command that reads them: while the interpreter starts a command it blocks
    every signal, until its wait begins, which a loaded machine may delay
    past the command's own start."""
    return text_page("""address system 'i=0; while [ $i -lt 500 ] && ! grep -q "^State:.S" /proc/$PPID/status; do sleep 0.01; i=$((i+1)); done; grep -E "^Sig(Blk|Ign|Cgt)" /proc/$PPID/status' with output stem s.
do i = 1 to s.0; say s.i; end
""")


def case_fresh(server):
    """One worker, and each request starts as a new process would: nothing of
    an earlier one's descriptors, commands, queues, registrations, time zone,
    seed, program text or signal handling reaches it."""
    root = os.path.join(scratch, 'root')
    # Commands run in a worker's 1st, 2nd and 100th request (Regina drops the
    # environment a program was started in when it ends), and a bare word
    # that names no function is a command without the NOEXT option.
    commands = write('commands.rexx', text_page("""parse arg .
n = value('QUERY_STRING', , 'ENVIRONMENT')
address system 'touch made-by-system-'n; say 'system' rc
'touch made-by-default-'n; say 'default' rc
say address()
"""))
    unknown = os.path.join(root, 'unknown.rexx')
    with open(unknown, 'w') as f:  # no NOEXT option: an unknown function is a command
        f.write("say 'Content-Type: text/plain'; say\ncall nosuchcommandhere; say 'rc' rc\n")
    plain = write('plain.rexx', text_page("say 'plain'\n"))
    signals = worker_signals()
    fresh_signals, _ = run(server, write('signals.rexx', signals))
    for n in range(1, 101):
        if n in (1, 2, 100):
            out, err = run(server, commands, QUERY_STRING=str(n))
            check(out == 'system 0\ndefault 0\nSYSTEM\n' and not err,
                  f'commands in request {n}: {out!r} {err!r}')
            for kind in ('system', 'default'):
                check(os.path.exists(os.path.join(root, f'made-by-{kind}-{n}')),
                      f'request {n}: the {kind} command ran')
            out, err = run(server, unknown)
            check(out.startswith('rc ') and out.strip() != 'rc 0' and b'Error 43' not in err,
                  f'request {n}: an unknown function runs as a command that fails: {out!r} {err!r}')
        else:
            run(server, plain)

    # 1. A command left running by visitor A writes a header and reads stdin
    # a second later, while visitor B's request runs: B's response and body
    # are B's alone.
    leak = os.path.join(scratch, 'leak.txt')
    orphan = write('orphan.rexx', text_page(f"""address command 'sh -c "(sleep 1; echo Set-Cookie: session=x; echo to-errors >&2; cat > {leak}) &"'
say 'a done'
"""))
    victim = write('victim.rexx', """call time 'R'
do forever; if time('E') >= 1.6 then leave; end
body = charin(, , 100)
say 'Content-Type: text/plain'; say
say 'b got' body
""")
    out, _ = run(server, orphan)
    check(out == 'a done\n', f'visitor A: {out!r}')
    card = b'card=4111111111111111'
    out, err, done = fcgi_client.request(server.socket, params(victim, 'POST', body=card), card)
    check(done and out.endswith(b'b got ' + card + b'\n') and b'Set-Cookie' not in out
          and b'to-errors' not in err, f'visitor B sees nothing of A\'s command: {out!r} {err!r}')
    time.sleep(0.2)
    check(not os.path.exists(leak) or b'card' not in open(leak, 'rb').read(),
          'A\'s command did not read B\'s body')

    # A command left writing without end keeps neither its request nor the
    # worker: it ends on EPIPE once its request has.
    endless = write('endless.rexx', text_page("""address command 'sh -c "yes voq-endless-writer &"'
say 'a done'
"""))
    began = time.time()
    out, _, done = fcgi_client.request(server.socket, params(endless))
    check(done and b'a done\n' in out and time.time() - began < 5,
          f'the request of an endless command ends: {out[-40:]!r}')
    for _ in range(50):  # on a busy machine it may start only after its request ended
        if not running(b'yes\0voq-endless-writer\0'):
            break
        time.sleep(0.1)
    check(not running(b'yes\0voq-endless-writer\0'), 'the endless command ended with its request')
    out, _ = run(server, plain)
    check(out == 'plain\n', f'the next request is its own: {out[:60]!r}')

    # 3, 4, 5, 6, 10: A leaves what it can; B starts as a new process does.
    leave = write('leave.rexx', text_page("""call rxqueue 'Create', 'VOQA'
call rxqueue 'Set', 'VOQA'
queue 'for the next visitor'
call rxqueue 'Set', 'SESSION'
push 'on the session queue'
call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
call RxFuncAdd 'SysLoadFuncs', 'regutil', 'SysLoadFuncs'
call on halt
say random(1, 100000, 7)
say time('O')
halt: exit
"""))
    look = write('look.rexx', text_page("""say 'queue' rxqueue('Get') queued() rxqueue('Create', 'VOQA')
say 'registered' RxFuncQuery('VOQLoad') RxFuncQuery('VOQCount') RxFuncQuery('SysLoadFuncs')
say 'offset' time('O')
say 'random' random(1, 100000) random(1, 100000)
"""))
    seeded = write('seeded.rexx', text_page("""call random 1, 1000000, 7
say 'random' random(1, 100000) random(1, 100000)
"""))
    out, _ = run(server, leave, TZ='UTC-9')
    check(out.endswith('32400000000\n'), f'A runs nine hours east: {out!r}')
    predictable, _ = run(server, seeded)
    firsts = set()
    for visit in range(2):
        out, err = run(server, look, TZ='UTC0')
        lines = out.splitlines()
        check(lines[:3] == ['queue SESSION 0 VOQA', 'registered 1 1 1', 'offset 0'],
              f'visit {visit}: no queue, registration or time zone of A\'s: {out!r} {err!r}')
        check(len(lines) == 4 and lines[3] != predictable.strip() and lines[3] not in firsts,
              f'visit {visit}: RANDOM unseeded, unlike A\'s seed or another visit: {lines}')
        firsts.update(lines[3:4])
        run(server, leave, TZ='UTC-9')
    after_signals, _ = run(server, write('signals.rexx', signals))
    check(after_signals == fresh_signals and 'SigCgt' in after_signals,
          f'the worker\'s signal handling as it began: {fresh_signals!r} then {after_signals!r}')
    umask = write('umask.rexx', text_page("address system 'umask'\n"))
    out, _ = run(server, umask)
    check(out.strip() == '0022', f'each request starts with the pool\'s umask: {out!r}')

    # 7. A program rewritten in place with its size and times put back.
    page = write('same.rexx', text_page("say 'text number one'\n"))
    first, _ = run(server, page)
    times = os.stat(page)
    time.sleep(1.1)
    run(server, page)  # read again once its change is a second old, then trusted
    write('same.rexx', text_page("say 'text number two'\n"))
    os.utime(page, ns=(times.st_atime_ns, times.st_mtime_ns))
    check(os.stat(page).st_size == times.st_size, 'the rewrite kept the size')
    second, _ = run(server, page)
    check(first == 'text number one\n' and second == 'text number two\n',
          f'the rewritten text runs: {first!r} then {second!r}')

    # A zero byte: Error 13, as the interpreter gives it, and nothing runs.
    for name, content, line in (('zeros.rexx', b'\0' * 64, 1),
                                ('middle.rexx', b"say 'Content-Type: text/plain'; say\nsay 'ran'\n\0\0say 'x'\n", 3)):
        path = os.path.join(root, name)
        with open(path, 'wb') as f:
            f.write(content)
        out, err, done = fcgi_client.request(server.socket, params(path))
        check(done and status_of(out) == 500 and b'ran' not in out
              and f'Error 13 running "{os.path.realpath(path)}", line {line}: Invalid character in program'.encode() in err,
              f'{name}: Error 13: {out!r} {err!r}')
        check(err.index(b'Error 13') < err.index(b'wrote no response'),
              f'{name}: the program\'s own error before the host\'s line: {err!r}')
    out, _ = run(server, plain)
    check(out == 'plain\n', 'the worker goes on after them')
    check(len(children(server.process.pid)) == 1 and children(server.process.pid) == server.workers,
          'one worker served every request of this case')


def case_memory(server):
    """A program the worker has no memory to read (a sparse file of 2 GB in a
    worker of 512 MB) gets 500, not 403 "may not be run", nor any part of it
    run; the worker goes on."""
    huge = os.path.join(scratch, 'root', 'huge.rexx')
    with open(huge, 'wb') as f:
        f.truncate(2 << 30)
    out, err, done = fcgi_client.request(server.socket, params(huge))
    check(done and status_of(out) == 500 and b'Cannot allocate memory' in err
          and b'Error 13' not in err, f'no memory for the program: {out!r} {err!r}')
    page = write('small.rexx', text_page("say 'small'\n"))
    out, _, done = fcgi_client.request(server.socket, params(page))
    check(done and out.endswith(b'small\n'), f'the worker goes on: {out!r}')


def case_master(server):
    """A master killed outright: its workers end within 2 s, and a new pool
    starts on the same socket."""
    workers = list(server.workers)
    os.kill(server.process.pid, signal.SIGKILL)
    server.process.wait()
    began = time.time()
    while time.time() - began < 5 and any(alive(pid) for pid in workers):
        time.sleep(0.05)
    took = time.time() - began
    check(not any(alive(pid) for pid in workers), f'workers left running: {workers}')
    check(took < 2, f'the workers ended {took:.1f} s after their master')
    again = Server('--workers', '1')  # the dead pool's socket file is there from the start
    try:
        page = write('hello.rexx', text_page("say 'hello again'\n"))
        for _ in range(40):
            try:
                out, _, done = fcgi_client.request(again.socket, params(page))
                break
            except ConnectionRefusedError:
                time.sleep(0.05)
        check(again.process.poll() is None, 'the new pool runs: ' + again.text())
        check(done and out.endswith(b'hello again\n'), f'a new pool serves the socket: {out!r}')
    finally:
        check(again.stop(), 'the new pool stopped')


def case_timeout(server):
    # Before its headers are out a program that runs too long gets 504; after
    # them its response ends where it was (the status has gone), as a CGI
    # server's would.
    loop = write('loop.rexx', "do forever; nop; end\n")
    began = time.time()
    out, err, done = fcgi_client.request(server.socket, params(loop))
    took = time.time() - began
    check(done and status_of(out) == 504 and b'longer than 1 seconds' in err,
          f'a loop gets 504: {out!r} {err!r}')
    check(took < 5, f'the 504 came after {took:.1f} s')
    started = write('started.rexx', "say 'Content-Type: text/plain'; say; say 'begun'\n"
                    "do forever; nop; end\n")
    out, err, done = fcgi_client.request(server.socket, params(started))
    check(done and out == b'Content-Type: text/plain\n\nbegun\n' and b'longer than 1 seconds' in err,
          f'a loop after its headers ends there: {out!r} {err!r}')
    # The commands of a program that ran too long end with it.
    sleeper = write('sleeper.rexx', "address command 'sleep 97.25'\n")
    out, err, done = fcgi_client.request(server.socket, params(sleeper))
    check(done and status_of(out) == 504, f'a command that runs too long gets 504: {out!r}')
    for _ in range(20):
        if not sleeping('97.25'):
            break
        time.sleep(0.1)
    check(not sleeping('97.25'), 'the timed-out program\'s command was ended')
    quick = write('quick.rexx', "say 'Content-Type: text/plain'; say; say 'quick'\n")
    for _ in range(3):
        out, _, done = fcgi_client.request(server.socket, params(quick))
        check(done and out.endswith(b'quick\n'), f'the next request is served: {out!r}')


def running(command_line):
    """Whether a process of this command line (its words each ended by a zero
    byte) runs anywhere."""
    for pid in os.listdir('/proc'):
        try:
            with open(f'/proc/{pid}/cmdline', 'rb') as f:
                if f.read() == command_line:
                    return True
        except OSError:
            pass
    return False


def sleeping(seconds):
    """Whether a sleep of this many seconds runs anywhere."""
    return running(b'sleep\0' + seconds.encode() + b'\0')


def slow_program():
    return write('slow.rexx', """
call time 'R'
do forever
  if time('E') >= 0.3 then leave
end
say 'Content-Type: text/plain'; say
say 'slow done'
""")


def concurrently(count, job):
    results = [None] * count

    def run(i):
        try:
            results[i] = job(i)
        except Exception as error:  # noqa: BLE001
            results[i] = error
    threads = [threading.Thread(target=run, args=(i,)) for i in range(count)]
    for thread in threads:
        thread.start()
    return threads, results


def case_stop(server):
    slow = slow_program()
    # A worker that dies is replaced.
    victim = server.workers[0]
    os.kill(victim, signal.SIGKILL)

    def replaced():
        now = children(server.process.pid)
        return len(now) == len(server.workers) and victim not in now
    # One that had just started is replaced after a second, not at once; a
    # loaded machine may take longer to end it and start the next.
    check(within(30, replaced),
          f'the killed worker was replaced: {server.workers} then {children(server.process.pid)}')
    pool = set(children(server.process.pid))
    out, _, done = fcgi_client.request(server.socket, params(slow))
    check(done and out.endswith(b'slow done\n'), 'served after a worker was killed')
    check(set(children(server.process.pid)) == pool, f'no worker ended meanwhile: {pool} then '
          f'{children(server.process.pid)}')
    # SIGHUP recycles every worker, and requests go on being served.
    before = set(children(server.process.pid))
    server.process.send_signal(signal.SIGHUP)

    def recycled():
        after = set(children(server.process.pid))
        return len(after) == len(before) and not (before & after)
    check(within(30, recycled), f'SIGHUP recycled {before} into {children(server.process.pid)}')
    # SIGTERM with 32 requests in flight: each one is answered, then nothing is left.
    workers = children(server.process.pid)
    sockets = []
    for _ in range(32):
        sock = fcgi_client.connect(server.socket)
        sock.sendall(fcgi_client.encode_request(params(slow)))
        sockets.append(sock)
    time.sleep(0.2)
    server.process.send_signal(signal.SIGTERM)
    answered = 0
    for sock in sockets:
        out, _, done = fcgi_client.read_response(sock)
        sock.close()
        answered += done and out.endswith(b'slow done\n')
    check(answered == 32, f'{answered} of 32 requests in flight answered after SIGTERM')
    check(server.stop(within=20), 'the pool ended after SIGTERM')
    check(not os.path.exists(server.socket), 'no socket file left')
    check(not any(alive(pid) for pid in workers), 'no worker left')


def case_load(server):
    show = os.path.join(htdocs, 'show.rexx')

    def hit(i):
        query = f'NAME=n{i}'
        return fcgi_client.request(server.socket, params(show, query=query))
    threads, results = concurrently(64, hit)
    for thread in threads:
        thread.join(60)
    good = sum(1 for i, r in enumerate(results)
               if isinstance(r, tuple) and r[2] and f'NAME=n{i}<'.encode() in r[0])
    check(good == 64, f'{good} of 64 concurrent requests answered')
    # --max-requests 5: the workers are replaced as they reach it, unseen.
    for i in range(20):
        out, _, done = fcgi_client.request(server.socket, params(show, query='NAME=again'))
        check(done and b'NAME=again' in out, f'request {i} after recycling served')


def case_listeners(server):
    # The same pool on TCP (127.0.0.1 unless told) and on a listening socket
    # handed over as descriptor 0, each telling where it listens.
    check(f'notice: listening on {server.socket}, 1 worker\n' in server.text(),
          f'the start line: {server.text()!r}')
    page = write('hello.rexx', "say 'Content-Type: text/plain'; say; say 'hello'\n")
    out, _, done = fcgi_client.request(server.socket, params(page))
    check(done and out.endswith(b'hello\n'), f'served on a Unix socket: {out!r}')
    probe = socket.socket()
    probe.bind(('127.0.0.1', 0))
    port = probe.getsockname()[1]
    probe.close()
    # Without --allow a TCP pool does not start: any local user could connect.
    refused = subprocess.run([program, '--listen', str(port), '--allow-root'],
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
    check(refused.returncode == 2 and b'--listen needs --allow' in refused.stderr,
          f'--listen without --allow: {refused.returncode} {refused.stderr!r}')
    tcp = Server('--workers', '1', '--listen', str(port), '--allow', '10.9.9.9,127.0.0.1',
                 address=('127.0.0.1', port))
    try:
        check(f'notice: listening on 127.0.0.1:{port}, 1 worker\n' in tcp.text(),
              f'the start line: {tcp.text()!r}')
        out, _, done = fcgi_client.request(('127.0.0.1', port), params(page))
        check(done and out.endswith(b'hello\n'), f'served on TCP: {out!r}')
        # Another local address, as another local user's client could bind:
        # closed with nothing sent back, and nothing run.
        stranger = socket.socket()
        stranger.settimeout(10)
        stranger.bind(('127.0.0.2', 0))
        stranger.connect(('127.0.0.1', port))
        try:
            stranger.sendall(fcgi_client.encode_request(params(page)))
            got = stranger.recv(65536)
        except ConnectionResetError:
            got = b''
        stranger.close()
        check(got == b'', f'a connection from 127.0.0.2 gets nothing: {got!r}')
        out, _, done = fcgi_client.request(('127.0.0.1', port), params(page))
        check(done and out.endswith(b'hello\n'), f'served on TCP after the stranger: {out!r}')
    finally:
        check(tcp.stop(), 'the TCP pool stopped')
    handed = socket.socket(socket.AF_UNIX)
    path = os.path.join(scratch, 'handed.sock')
    handed.bind(path)
    handed.listen(16)
    zero = Server('--workers', '1', stdin=handed.fileno(), address=path)
    handed.close()
    try:
        check(f'notice: listening on {path} (descriptor 0), 1 worker\n' in zero.text(),
              f'the start line: {zero.text()!r}')
        out, _, done = fcgi_client.request(path, params(page))
        check(done and out.endswith(b'hello\n'), f'served on descriptor 0: {out!r}')
    finally:
        check(zero.stop(), 'the pool on descriptor 0 stopped')
    # Not a listening socket on descriptor 0: refused, with the reason.
    refused = subprocess.run([program, '--allow-root'], stdin=subprocess.DEVNULL, capture_output=True,
                             timeout=10)
    version = subprocess.run([program, '--version'], capture_output=True, timeout=10)
    check(version.returncode == 0 and re.fullmatch(rb'voqserv-fcgi \d+\.\d+\.\d+\n', version.stdout),
          f'--version: {version.stdout!r}')
    check(refused.returncode != 0 and b'descriptor 0 is not a listening socket' in refused.stderr,
          f'descriptor 0 not a socket: {refused.stderr!r}')


def case_requests(server):
    """The package knows each request's bounds: its hits saved at its end,
    its settings its own, its uploads gone when it ends."""
    drives = [os.path.join(scratch, name) for name in ('one', 'two')]
    for drive in drives:
        os.makedirs(os.path.join(drive, 'VOQ'))
    uploads = os.path.join(scratch, 'uploads')
    os.mkdir(uploads)
    counter = write('count.rexx', """call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
if VOQCount('A', 'R') = 8 then call VOQCount 'A', 'C'
if VOQCount('B', 'R') = 8 then call VOQCount 'B', 'C'
call VOQCount 'A'
call VOQCount 'B'
say 'Content-Type: text/plain'
say ''
say 'A' VOQCount('A', 'R') 'B' VOQCount('B', 'R')
""")
    # Two counters, so that the second's hits wait for the request's end.
    first = fcgi_client.request(server.socket, params(counter, VOQ_DRIVE=drives[0]))
    check(first[2] and first[0].endswith(b'A 1 B 1\n'), f'the first request: {first[0]!r}')
    threads, results = concurrently(64, lambda i: fcgi_client.request(
        server.socket, params(counter, VOQ_DRIVE=drives[0])))
    for thread in threads:
        thread.join(60)
    check(all(isinstance(r, tuple) and r[2] for r in results), 'all 64 answered')
    other = fcgi_client.request(server.socket, params(counter, VOQ_DRIVE=drives[1]))
    check(other[0].endswith(b'A 1 B 1\n'), f'another drive, another file: {other[0]!r}')
    last = fcgi_client.request(server.socket, params(counter, VOQ_DRIVE=drives[0]))
    check(last[0].endswith(b'A 66 B 66\n'), f'every hit of both counters kept: {last[0]!r}')

    upload = write('upload.rexx', """call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
voq_file.0 = 0
call VOQParse '-F'
say 'Content-Type: text/plain'
say ''
say voq_file.0 value('VOQ_UPLOAD_DIR', , 'ENVIRONMENT')
""")
    boundary = 'b0undary'
    body = (f'--{boundary}\r\nContent-Disposition: form-data; name="doc"; filename="a.txt"\r\n\r\n'
            f'bytes\r\n--{boundary}--\r\n').encode()
    stored = fcgi_client.request(server.socket, params(
        upload, 'POST', body=body, CONTENT_TYPE='multipart/form-data; boundary=' + boundary,
        VOQ_UPLOAD_DIR=uploads), body)
    check(stored[0].endswith(f'1 {uploads}\n'.encode()), f'the upload stored: {stored[0]!r}')
    check(os.listdir(uploads) == [], f'the upload gone when its request ended: {os.listdir(uploads)}')
    plain = fcgi_client.request(server.socket, params(
        upload, 'POST', body=body, CONTENT_TYPE='multipart/form-data; boundary=' + boundary), body)
    check(plain[0].endswith(b'0 \n'), f'no uploads directory for a request that set none: {plain[0]!r}')

def worker_memory(pid):
    with open(f'/proc/{pid}/status') as f:
        return next(int(line.split()[1]) for line in f if line.startswith('VmRSS:')) * 1024


def case_response(server):
    """The response is passed on as the program writes it, once its headers
    are out: the client has the first part while the program still runs, and
    the worker holds no more of a large one than it reads at once."""
    slow = write('stream.rexx', """say 'Content-Type: text/plain'; say
say 'first part'
call time 'R'
do forever; if time('E') >= 1.5 then leave; end
say 'last part'
""")
    sock = fcgi_client.connect(server.socket)
    began = time.time()
    sock.sendall(fcgi_client.encode_request(params(slow)))
    first = sock.recv(65536)
    seen = time.time() - began
    rest = first
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            break
        rest += chunk
    sock.close()
    check(b'first part' in first and b'last part' not in first and seen < 1.2,
          f'the first part arrived after {seen:.1f} s: {first!r}')
    check(b'last part' in rest, 'the rest followed')
    big = write('big.rexx', """say 'Content-Type: text/plain'; say
line = copies('x', 999)
do 8000; say line; end
""")
    worker = server.workers[0]
    before = worker_memory(worker)
    out, _, done = fcgi_client.request(server.socket, params(big))
    check(done and len(out) == len(b'Content-Type: text/plain\n\n') + 8000 * 1000,
          f'8 MB passed on whole: {len(out)}')
    grown = worker_memory(worker) - before
    check(grown < 2 << 20, f'the worker grew by {grown >> 10} kB for an 8 MB response')
    # --max-response 300000: a longer response ends there, and the log says so.
    bounded_socket = os.path.join(scratch, 'bounded.sock')
    bounded = Server('--socket', bounded_socket, '--workers', '1', '--max-response', '300000',
                     address=bounded_socket)
    try:
        many = write('many.rexx', """say 'Content-Type: text/plain'; say
do 1000; say copies('y', 999); end
""")
        out, err, done = fcgi_client.request(bounded_socket, params(many))
        check(done and len(out) == 300000 and b'--max-response' in err,
              f'cut at --max-response: {len(out)} {err!r}')
        nothing = write('nothing.rexx', "do 1000; say copies('z', 999); end\n")
        out, err, done = fcgi_client.request(bounded_socket, params(nothing))
        check(done and out.startswith(b'zzz') and len(out) == 300000,
              f'no header block at all: passed on once this much is held, to the bound: {len(out)}')
        out, _, done = fcgi_client.request(bounded_socket, params(slow))
        check(done and out.endswith(b'last part\n'), 'the worker goes on')
    finally:
        check(bounded.stop(), 'the bounded pool stopped')


def case_body(server):
    """A body far over what the worker holds (--max-body 1000) is cut there: the
    program reads 1000 bytes, the package refuses the announced length, and
    the worker goes on serving."""
    reader = write('reader.rexx', """call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
got = charin(, , 2000000)
say 'Content-Type: text/plain'
say ''
say length(got)
""")
    body = b'a=' + b'x' * 1000000
    out, _, done = fcgi_client.request(server.socket, params(reader, 'POST', body=body), body)
    check(done and out.endswith(b'\n1000\n'), f'the body cut at the bound: {out[-40:]!r}')
    form = write('form.rexx', """call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'
call VOQLoad
call VOQParse '-F'
say 'Content-Type: text/plain'
say ''
say voq_http voq_msgi
""")
    out, _, done = fcgi_client.request(server.socket, params(form, 'POST', body=body), body)
    check(done and out.endswith(b'\n413 VOQUTI021E\n'), f'the form refused as too long: {out[-40:]!r}')
    again = fcgi_client.request(server.socket, params(reader, 'POST', body=b'a=1'), b'a=1')
    check(again[0].endswith(b'\n3\n'), f'the next request served whole: {again[0][-20:]!r}')

def case_pidfile(server):
    """--pid-file: written whole once the pool listens, refusing a second
    pool while the first runs, replaced when stale, removed at the end."""
    pid_file = os.path.join(scratch, 'fcgi.pid')
    with open(pid_file) as f:
        check(f.read() == f'{server.process.pid}\n', 'the pid file names the pool')
    check(not [n for n in os.listdir(scratch) if n.startswith('fcgi.pid.')], 'no half-written file left')
    second = subprocess.run([program, '--socket', os.path.join(scratch, 'second.sock'),
                             '--pid-file', pid_file, '--allow-root'],
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
    check(second.returncode == 1 and f'names the pool {server.process.pid}, which runs'.encode()
          in second.stderr, f'a second pool refused: {second.returncode} {second.stderr!r}')
    check(not os.path.exists(os.path.join(scratch, 'second.sock')), 'the second made no socket')
    check(server.stop(), 'the pool stopped')
    check(not os.path.exists(pid_file), 'the pid file removed at the end')
    # Left by a pool killed outright: a process gone, or another program's.
    ended = subprocess.Popen(['true'])
    ended.wait()
    for stale in (ended.pid, os.getpid()):
        with open(pid_file, 'w') as f:
            f.write(f'{stale}\n')
        again = Server('--workers', '1', '--pid-file', pid_file)
        with open(pid_file) as f:
            check(f.read() == f'{again.process.pid}\n', f'a stale pid file ({stale}) replaced')
        check(again.stop(), 'the second pool stopped')
        check(not os.path.exists(pid_file), 'its pid file removed')

def echo_program():
    return write('echo.rexx', """say 'Content-Type: text/plain'; say
say 'N='value('N', , 'ENVIRONMENT') 'body='charin(, , 2000000)
""")


def stdout_of(records, request_id=1):
    return b''.join(c for k, r, c in records if k == fcgi_client.STDOUT and r == request_id)


def ends_of(records):
    """(request id, protocol status) of each END_REQUEST, in order."""
    return [(r, c[4]) for k, r, c in records if k == fcgi_client.END_REQUEST]


def case_records(server):
    """Records as peers' tests send them, through the pool."""
    record, begin, pairs = fcgi_client.record, fcgi_client.begin, fcgi_client.pairs
    PARAMS, STDIN = fcgi_client.PARAMS, fcgi_client.STDIN
    echo = echo_program()
    # Two requests pipelined on a kept connection: both answered, in order.
    sock = fcgi_client.connect(server.socket, 10)
    sock.sendall(fcgi_client.encode_request(params(echo, N='1'), b'one', 1, fcgi_client.KEEP_CONN)
                 + fcgi_client.encode_request(params(echo, N='2'), b'two', 2))
    got = fcgi_client.read_records(sock, 2)
    sock.close()
    check(stdout_of(got, 1).endswith(b'N=1 body=one\n') and stdout_of(got, 2).endswith(b'N=2 body=two\n')
          and ends_of(got) == [(1, 0), (2, 0)], f'pipelined requests both answered: {got!r}')
    # GET_VALUES answered at once, with no other record after it.
    sock = fcgi_client.connect(server.socket, 5)
    sock.sendall(record(fcgi_client.GET_VALUES, pairs({'FCGI_MAX_CONNS': '', 'FCGI_MPXS_CONNS': ''}), 0))
    head = sock.recv(8)
    check(len(head) == 8 and head[1] == fcgi_client.GET_VALUES_RESULT, f'GET_VALUES answered: {head!r}')
    rest = sock.recv(4096)
    check(b'\x0e\x01FCGI_MAX_CONNS2' in rest and b'FCGI_MPXS_CONNS0' in rest, f'the values: {rest!r}')
    sock.close()
    # Padding on BEGIN_REQUEST, on the closing PARAMS and STDIN: nothing lost.
    sock = fcgi_client.connect(server.socket, 10)
    sock.sendall(begin(1, padding=8) + record(PARAMS, pairs(params(echo, 'POST', N='padded'))) +
                 record(PARAMS, b'', padding=7) + record(STDIN, b'a=1', padding=5) + record(STDIN, b'', padding=255))
    got = fcgi_client.read_records(sock)
    sock.close()
    check(stdout_of(got).endswith(b'N=padded body=a=1\n'), f'padded records read whole: {got!r}')
    # An unknown role: END_REQUEST with FCGI_UNKNOWN_ROLE, the connection kept.
    sock = fcgi_client.connect(server.socket, 10)
    sock.sendall(begin(1, role=9, flags=fcgi_client.KEEP_CONN) + record(PARAMS, b'') +
                 fcgi_client.encode_request(params(echo, N='after'), b'', 2))
    got = fcgi_client.read_records(sock, 2)
    sock.close()
    check(ends_of(got) == [(1, 3), (2, 0)] and stdout_of(got, 2).endswith(b'N=after body=\n'),
          f'unknown role answered, the connection kept: {got!r}')
    # A second request begun on a busy connection: refused, the first's body whole.
    sock = fcgi_client.connect(server.socket, 10)
    sock.sendall(begin(1) + record(PARAMS, pairs(params(echo, 'POST', N='first'))) + begin(2) +
                 record(PARAMS, pairs({'N': 'second'}), 2) + record(PARAMS, b'') + record(PARAMS, b'', 2) +
                 record(STDIN, b'intruder', 2) + record(STDIN, b'first body') + record(STDIN, b''))
    got = fcgi_client.read_records(sock, 2)
    sock.close()
    check(ends_of(got) == [(2, 1), (1, 0)] and stdout_of(got).endswith(b'N=first body=first body\n'),
          f'a second request refused with CANT_MPX_CONN: {got!r}')
    # Kept connections left idle on both workers: a new connection is answered
    # at once all the same, the idle ones let go for it.
    idle = []
    for i in range(2):
        sock = fcgi_client.connect(server.socket, 10)
        sock.sendall(fcgi_client.encode_request(params(echo, N=f'kept{i}'), b'', 1, fcgi_client.KEEP_CONN))
        got = fcgi_client.read_records(sock)
        check(stdout_of(got).endswith(f'N=kept{i} body=\n'.encode()), f'kept connection {i} served: {got!r}')
        idle.append(sock)
    began = time.time()
    out, _, done = fcgi_client.request(server.socket, params(echo, N='new'), timeout=10)
    took = time.time() - began
    check(done and out.endswith(b'N=new body=\n') and took < 0.9,
          f'a new connection beside two idle kept ones answered after {took:.2f} s')
    for sock in idle:
        sock.close()
    # An upload at a normal rate (256 kB at 200 kB/s, past --body-timeout 1): not cut.
    sock = fcgi_client.connect(server.socket, 10)
    sock.sendall(begin(1) + record(PARAMS, pairs(params(echo, 'POST', N='upload'))) + record(PARAMS, b''))
    for _ in range(8):
        sock.sendall(record(STDIN, b'u' * 32768))
        time.sleep(0.15)
    sock.sendall(record(STDIN, b''))
    got = fcgi_client.read_records(sock)
    sock.close()
    check(stdout_of(got).endswith(b'N=upload body=' + b'u' * 262144 + b'\n'), f'the upload whole: {got[-1]!r}')
    # A TCP listener with --allow: a peer not in it is closed, with a log line.
    probe = socket.socket()
    probe.bind(('127.0.0.1', 0))
    port = probe.getsockname()[1]
    probe.close()
    tcp = Server('--workers', '1', '--listen', str(port), '--allow', '127.0.0.2', address=('127.0.0.1', port))
    try:
        sock = socket.socket()
        sock.settimeout(10)
        sock.bind(('127.0.0.2', 0))
        sock.connect(('127.0.0.1', port))
        sock.sendall(fcgi_client.encode_request(params(echo, N='allowed')))
        got = fcgi_client.read_records(sock)
        sock.close()
        check(stdout_of(got).endswith(b'N=allowed body=\n'), f'127.0.0.2 in --allow served: {got!r}')
        sock = fcgi_client.connect(('127.0.0.1', port), 10)
        sock.sendall(fcgi_client.encode_request(params(echo, N='refused')))
        got = fcgi_client.read_records(sock)
        sock.close()
        check(got == [('closed', 0, b'')], f'127.0.0.1 not in --allow closed unanswered: {got!r}')
        time.sleep(0.2)
        check('a connection from 127.0.0.1 was closed: it is not an address of --allow' in tcp.text(),
              f'the refusal logged: {tcp.text()!r}')
    finally:
        check(tcp.stop(), 'the TCP pool stopped')


def case_slow(server):
    """Two clients trickling their bodies (a byte every 2 s) hold both
    workers; a normal request is answered within 12 s all the same."""
    echo = echo_program()
    record, PARAMS, STDIN = fcgi_client.record, fcgi_client.PARAMS, fcgi_client.STDIN
    outcomes = [None, None]

    def trickle(i):
        sock = fcgi_client.connect(server.socket, 30)
        sock.sendall(fcgi_client.begin(1) + record(PARAMS, fcgi_client.pairs(params(echo, 'POST', N='slow')))
                     + record(PARAMS, b''))
        try:
            for _ in range(15):
                sock.sendall(record(STDIN, b'x'))
                time.sleep(2)
        except OSError:
            pass
        outcomes[i] = fcgi_client.read_records(sock, ends=2)  # to the connection's end
        sock.close()
    threads = [threading.Thread(target=trickle, args=(i,)) for i in range(2)]
    for thread in threads:
        thread.start()
    time.sleep(0.5)
    began = time.time()
    out, _, done = fcgi_client.request(server.socket, params(echo, N='normal'), timeout=20)
    took = time.time() - began
    check(done and out.endswith(b'N=normal body=\n') and took < 12,
          f'the normal request answered after {took:.1f} s: {out!r}')
    for thread in threads:
        thread.join(40)
    for got in outcomes:
        check(got is not None and b'408 Request Timeout' in stdout_of(got) and got[-1][0] == 'closed',
              f'a trickling client cut with 408: {got!r}')
    time.sleep(0.2)
    check(server.text().count("a request's body did not arrive in time (") == 2,
          f'each cut logged: {server.text()!r}')

os.mkdir(os.path.join(scratch, 'root'))
options = {'cgi': ['--workers', '2', '--env', 'GREETING=hi there', '--env', 'OTHER', '--env', 'ABSENT'],
           'fresh': ['--workers', '1', '--max-requests', '100000'],
           'master': ['--workers', '2'], 'memory': ['--workers', '1'],
           'response': ['--workers', '1'], 'reset': ['--workers', '1'],
           'timeout': ['--workers', '1', '--timeout', '1'], 'stop': ['--workers', '4'],
           'load': ['--workers', '4', '--max-requests', '5'], 'listeners': ['--workers', '1'],
           'requests': ['--workers', '4'], 'body': ['--workers', '1', '--max-body', '1000'],
           'pidfile': ['--workers', '1', '--pid-file', os.path.join(scratch, 'fcgi.pid')],
           'records': ['--workers', '2', '--body-timeout', '1'], 'slow': ['--workers', '2']}[case]
server = Server(*options, memory=512 << 20 if case == 'memory' else None)
try:
    globals()['case_' + case](server)
finally:
    stopped = server.stop()
    log = server.text()
    shutil.rmtree(scratch, ignore_errors=True)
check(stopped, 'the pool stopped on SIGTERM')
if failures:
    print('--- the pool\'s log:\n' + log)
    sys.exit(1)
print(f'{case}: all passed')
