#!/usr/bin/python3
"""A scripted HTTP peer on a free loopback port that records every request.

Usage: http_peer.py SCRIPT LOG

SCRIPT is a JSON list of steps, served in order over the connections the
client makes (one connection at a time). Each step is an object:
  "reply":  text sent after a whole request was read (latin-1; "{port}" is
            replaced by the peer's port); may be a list of texts sent one
            after the other with "pause" seconds between them
  "then":   "keep" (default; the next step is served on the same
            connection), "close" (the connection is closed after the reply),
            "hang" (nothing more is sent; the connection stays open until the
            client closes it)
  "read":   "request" (default: header and a body by Content-Length or
            chunked), "header" (the header only), "none" (nothing is read)
  "tunnel": true: after the reply the connection becomes a raw relay to
            127.0.0.1:<"tunnel_port"> (a CONNECT answered by the script)
  "endless": text sent again and again after the reply, "pause" seconds
            between the pieces (0: as fast as the client reads), until the
            client closes the connection or "for" seconds (default 30) have
            passed; the connection is then closed. LOG.sent receives a line
            with the connection's number and the bytes of the pieces offered
            (the reply not counted)
Connections after the last step are closed at once. A client that closes
before a step's request is complete moves on to the next connection with the
same step.

LOG receives one line per request read: the connection's number, a blank
and the request's bytes in hex, written before the reply goes out. The first line on standard
output is the port.
"""
import json
import socket
import sys
import threading
import time


def read_request(conn, buf, body=True):
    while b'\r\n\r\n' not in buf:
        data = conn.recv(65536)
        if not data:
            return None, buf
        buf += data
    end = buf.index(b'\r\n\r\n') + 4
    head, buf = buf[:end], buf[end:]
    if not body:
        return head, buf
    lower = head.lower()
    length = 0
    chunked = b'transfer-encoding: chunked' in lower
    for line in lower.split(b'\r\n'):
        if line.startswith(b'content-length:'):
            length = int(line.split(b':', 1)[1])
    if chunked:
        out = b''
        while True:
            while b'\r\n' not in buf:
                data = conn.recv(65536)
                if not data:
                    return None, buf
                buf += data
            i = buf.index(b'\r\n')
            size = int(buf[:i].split(b';')[0], 16)
            need = i + 2 + size + 2
            while len(buf) < need:
                data = conn.recv(65536)
                if not data:
                    return None, buf
                buf += data
            out += buf[:need]
            buf = buf[need:]
            if size == 0:
                break
        return head + out, buf
    while len(buf) < length:
        data = conn.recv(65536)
        if not data:
            return None, buf
        buf += data
    return head + buf[:length], buf[length:]


def relay(a, b):
    def pump(x, y):
        try:
            while True:
                d = x.recv(65536)
                if not d:
                    break
                y.sendall(d)
        except OSError:
            pass
        for s in (x, y):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
    t = threading.Thread(target=pump, args=(b, a), daemon=True)
    t.start()
    pump(a, b)
    t.join()


def main():
    steps = json.load(open(sys.argv[1]))
    log = open(sys.argv[2], 'a')
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(('127.0.0.1', 0))
    srv.listen(8)
    port = srv.getsockname()[1]
    print(port, flush=True)
    index = 0
    conn_no = 0
    while True:
        conn, _ = srv.accept()
        conn_no += 1
        buf = b''
        try:
            while index < len(steps):
                step = steps[index]
                mode = step.get('read', 'request')
                if mode != 'none':
                    req, buf = read_request(conn, buf, mode == 'request')
                    if req is None:
                        break
                    log.write('%d %s\n' % (conn_no, req.hex()))
                    log.flush()
                index += 1
                reply = step.get('reply', '')
                parts = reply if isinstance(reply, list) else [reply]
                for k, part in enumerate(parts):
                    if k:
                        time.sleep(step.get('pause', 0.2))
                    conn.sendall(part.replace('{port}', str(port)).encode('latin-1'))
                if 'endless' in step:
                    piece = step['endless'].encode('latin-1')
                    pause = step.get('pause', 0)
                    stop = time.monotonic() + step.get('for', 30)
                    offered = 0
                    try:
                        while time.monotonic() < stop:
                            offered += len(piece)
                            conn.sendall(piece)
                            if pause:
                                time.sleep(pause)
                    finally:
                        with open(sys.argv[2] + '.sent', 'a') as sent:
                            sent.write('%d %d\n' % (conn_no, offered))
                    break
                if step.get('tunnel'):
                    up = socket.create_connection(('127.0.0.1', int(step['tunnel_port'])))
                    if buf:
                        up.sendall(buf)
                    relay(conn, up)
                    break
                then = step.get('then', 'keep')
                if then == 'close':
                    break
                if then == 'hang':
                    while conn.recv(65536):
                        pass
                    break
        except OSError:
            pass
        try:
            conn.close()
        except OSError:
            pass


if __name__ == '__main__':
    main()
