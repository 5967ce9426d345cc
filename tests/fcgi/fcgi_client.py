"""A small FastCGI client: one request per connection, as web servers send
them, and the response's standard output and error streams back."""
import socket
import struct

BEGIN_REQUEST, ABORT_REQUEST, END_REQUEST, PARAMS, STDIN, STDOUT, STDERR = 1, 2, 3, 4, 5, 6, 7
GET_VALUES, GET_VALUES_RESULT, UNKNOWN_TYPE = 9, 10, 11
RESPONDER = 1
KEEP_CONN = 1


def _record(kind, content, request_id=1, padding=None):
    padding = -len(content) % 8 if padding is None else padding
    return struct.pack('>BBHHBx', 1, kind, request_id, len(content), padding) + content + b'\xaa' * padding


record = _record


def begin(request_id=1, role=RESPONDER, flags=0, padding=0):
    return _record(BEGIN_REQUEST, struct.pack('>HB5x', role, flags), request_id, padding)


def pairs(params):
    out = b''
    for name, value in params.items():
        name, value = name.encode(), value.encode() if isinstance(value, str) else value
        out += _length(len(name)) + _length(len(value)) + name + value
    return out


def read_records(sock, ends=1):
    """[(type, request id, content)] until `ends` END_REQUEST records or the
    connection's end; ('closed', 0, b'') last when it closed."""
    data, records, at = b'', [], 0
    while True:
        while at + 8 <= len(data):
            _, kind, rid, length, padding = struct.unpack('>BBHHBx', data[at:at + 8])
            if at + 8 + length + padding > len(data):
                break
            records.append((kind, rid, data[at + 8:at + 8 + length]))
            at += 8 + length + padding
            if kind == END_REQUEST:
                ends -= 1
                if ends == 0:
                    return records
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            chunk = b''
        if not chunk:
            return records + [('closed', 0, b'')]
        data += chunk


def _length(n):
    return struct.pack('>B', n) if n < 128 else struct.pack('>I', n | 0x80000000)


def _stream(kind, data, request_id=1):
    out = b''.join(_record(kind, data[i:i + 65535], request_id) for i in range(0, len(data), 65535))
    return out + _record(kind, b'', request_id)


def encode_request(params, body=b'', request_id=1, flags=0):
    return (begin(request_id, RESPONDER, flags)
            + _stream(PARAMS, pairs(params), request_id) + _stream(STDIN, body, request_id))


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
