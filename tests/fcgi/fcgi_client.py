"""A small FastCGI client: one request per connection, as web servers send
them, and the response's standard output and error streams back."""
import socket
import struct

BEGIN_REQUEST, END_REQUEST, PARAMS, STDIN, STDOUT, STDERR = 1, 3, 4, 5, 6, 7
RESPONDER = 1


def _record(kind, content, request_id=1):
    padding = -len(content) % 8
    return struct.pack('>BBHHBx', 1, kind, request_id, len(content), padding) + content + b'\0' * padding


def _length(n):
    return struct.pack('>B', n) if n < 128 else struct.pack('>I', n | 0x80000000)


def _stream(kind, data):
    out = b''.join(_record(kind, data[i:i + 65535]) for i in range(0, len(data), 65535))
    return out + _record(kind, b'')


def encode_request(params, body=b''):
    pairs = b''
    for name, value in params.items():
        name, value = name.encode(), value.encode() if isinstance(value, str) else value
        pairs += _length(len(name)) + _length(len(value)) + name + value
    return (_record(BEGIN_REQUEST, struct.pack('>HB5x', RESPONDER, 0))
            + _stream(PARAMS, pairs) + _stream(STDIN, body))


def connect(address, timeout=60):
    family = socket.AF_UNIX if isinstance(address, str) else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_STREAM)
    sock.settimeout(timeout)
    sock.connect(address)
    return sock


def read_response(sock):
    """(stdout bytes, stderr bytes, completed): completed is False when the
    connection ended without an end-of-request record."""
    data = bytearray()
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    data = bytes(data)
    out, err, at = b'', b'', 0
    while at + 8 <= len(data):
        _, kind, _, length, padding = struct.unpack('>BBHHBx', data[at:at + 8])
        content = data[at + 8:at + 8 + length]
        at += 8 + length + padding
        if kind == STDOUT:
            out += content
        elif kind == STDERR:
            err += content
        elif kind == END_REQUEST:
            return out, err, True
    return out, err, False


def request(address, params, body=b'', timeout=60):
    sock = connect(address, timeout)
    try:
        sock.sendall(encode_request(params, body))
        return read_response(sock)
    finally:
        sock.close()
