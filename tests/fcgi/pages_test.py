#!/usr/bin/env python3
"""The pages a voqserv-fcgi worker keeps, through one worker that serves
every request: each request writes the page as its file holds it at that
moment, whatever the request before it read and however the file changed.

    pages_test.py VOQSERV_FCGI LIBRARY_DIR"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fcgi_client  # noqa: E402

program, libdir = sys.argv[1:3]
scratch = tempfile.mkdtemp(prefix='voq-fcgi-pages-')
root = os.path.join(scratch, 'root')
other = os.path.join(scratch, 'other')
os.makedirs(root)
os.makedirs(other)
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print('FAIL:', what)


def write(path, text):
    with open(path, 'w') as f:
        f.write(text)


# One program for every visitor: the page named by the query string, filled
# from the visitor's own field.
show = ("options NOEXT_COMMANDS_AS_FUNCS\n"
        "call RxFuncAdd 'VOQLoad', 'VOQServ', 'VOQLoad'\n"
        "call VOQLoad\n"
        "say 'Content-Type: text/plain'\n"
        "say\n"
        "call VOQParse\n"
        "call VOQOut voq.page\n")
for directory in (root, other):
    write(os.path.join(directory, 'show.rexx'), show)


def visit(page, name, document_root=root):
    query = f'page={page}&name={name}'
    p = {'GATEWAY_INTERFACE': 'CGI/1.1', 'SERVER_PROTOCOL': 'HTTP/1.1', 'SERVER_SOFTWARE': 'cgi-run',
         'REQUEST_METHOD': 'GET', 'QUERY_STRING': query, 'SCRIPT_NAME': '/show.rexx',
         'SCRIPT_FILENAME': os.path.join(document_root, 'show.rexx'), 'DOCUMENT_ROOT': document_root}
    out, err, done = fcgi_client.request(pool_socket, p)
    check(done and not err, f'{query}: answered, nothing on the error stream: {err!r}')
    return out.split(b'\n\n', 1)[-1].decode()


pool_socket = os.path.join(scratch, 'pool.sock')
words = [program, '--socket', pool_socket, '--workers', '1']
if os.geteuid() == 0:
    words.append('--allow-root')
log = open(os.path.join(scratch, 'pool.log'), 'w+')
pool = subprocess.Popen(words, env={'PATH': '/usr/bin:/bin', 'REGINA_ADDON_DIR': libdir}, cwd=scratch,
                        stdin=subprocess.DEVNULL, stdout=log, stderr=log)
try:
    for _ in range(100):
        if os.path.exists(pool_socket) or pool.poll() is not None:
            break
        time.sleep(0.05)
    assert pool.poll() is None, 'the pool did not start'
    page = os.path.join(root, 'page.htm')
    write(page, 'Hello <&voq.name>.\n')
    # A file changed within the last second is read at every request; one
    # that has settled is served from memory while its times stay, so only
    # the change time can tell the rewrite below.
    time.sleep(2.1)
    check(visit('page.htm', 'Ann') == 'Hello Ann.\n', 'the first visitor gets the page')
    check(visit('page.htm', 'Bob') == 'Hello Bob.\n', 'the next gets it with his own field')

    # Rewritten in place with the same size and its times put back, as
    # `touch -r` does: the change time moves all the same.
    before = os.stat(page)
    for _ in range(100):
        with open(page, 'r+') as f:
            f.write('HELLO')
        os.utime(page, ns=(before.st_atime_ns, before.st_mtime_ns))
        if os.stat(page).st_ctime_ns != before.st_ctime_ns:
            break
        time.sleep(0.002)
    after = os.stat(page)
    check(after.st_size == before.st_size and after.st_mtime_ns == before.st_mtime_ns,
          'the rewrite kept the size and the modification time')
    check(visit('page.htm', 'Cy') == 'HELLO Cy.\n', 'a same-size rewrite with its time put back is read at once')

    # Replaced by a rename, then gone.
    write(os.path.join(root, 'new.htm'), 'Bye <&voq.name>.\n')
    os.replace(os.path.join(root, 'new.htm'), page)
    check(visit('page.htm', 'Di') == 'Bye Di.\n', 'a page renamed over the old one is read at once')
    os.unlink(page)
    check(visit('page.htm', 'Ed') == '', 'a page that is gone is not served from memory')

    # Another site's root with a page of the same name is that site's page.
    write(os.path.join(root, 'page.htm'), 'Root one.\n')
    write(os.path.join(other, 'page.htm'), 'Root two.\n')
    check(visit('page.htm', 'x') == 'Root one.\n', 'the first root')
    check(visit('page.htm', 'x', other) == 'Root two.\n', 'another root, another page')
    check(visit('page.htm', 'x') == 'Root one.\n', 'and the first again')

    # A visitor asking for many pages keeps no more than the bound: the
    # worker's memory stays where it was after the first hundred.
    for i in range(300):
        write(os.path.join(root, f'p{i}.htm'), f'page {i} ' + 'x' * 60000 + '\n')
    worker = int(open(f'/proc/{pool.pid}/task/{pool.pid}/children').read().split()[0])

    def resident():
        for line in open(f'/proc/{worker}/status'):
            if line.startswith('VmRSS:'):
                return int(line.split()[1])

    for i in range(100):
        visit(f'p{i}.htm', 'x')
    settled = resident()
    for i in range(100, 300):
        check(visit(f'p{i}.htm', 'x').startswith(f'page {i} '), f'page {i}')
    grown = resident() - settled
    check(grown < 4096, f'200 more pages of 60 kB grew the worker by {grown} kB, not by what they hold')
finally:
    pool.terminate()
    pool.wait(timeout=10)
    log.close()
    shutil.rmtree(scratch, ignore_errors=True)

print('ok' if not failures else f'{len(failures)} failed')
sys.exit(1 if failures else 0)
