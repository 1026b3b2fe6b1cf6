#!/usr/bin/env python3
"""Loopback peers for the TLS client tests.

  tls_peer.py tls MODE PORT CERT KEY [--tls12] READY
      a TLS server on 127.0.0.1:PORT; for every connection, after the
      handshake: hello-notify sends b"hello" then close_notify and closes;
      hello-abrupt sends b"hello" and closes without close_notify; hold
      stays silent with the connection open; echo returns what it reads;
      trickle reads one request and sends a 200 reply a byte per record,
      0.25 s apart.
  tls_peer.py relay MODE PORT TARGET_PORT OUT READY
      a TCP relay to 127.0.0.1:TARGET_PORT: cut forwards the client's first
      flight and the server's answer, then closes both sides as soon as the
      client sends its next flight; stall forwards the first 10 bytes of the
      server's answer and then nothing; truncate the same, then closes both
      sides (a close in the middle of a record); record forwards everything and
      writes to OUT the number of application-data records (type 23) the
      client sent on the connection that carried bytes.
  tls_peer.py garbage PORT READY
      answers every connection with bytes that are no TLS record.

READY is a file written once the port listens. Every peer serves
connections one after another until it is killed.
"""
import socket
import ssl
import sys
import threading
import time


def listen(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(16)
    return s


def ready(path):
    with open(path, "w") as f:
        f.write("ready\n")


def tls_server(mode, port, cert, key, ready_path, tls12):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    if tls12:
        ctx.maximum_version = ssl.TLSVersion.TLSv1_2
    ctx.num_tickets = 0
    ls = listen(port)
    ready(ready_path)
    held = []
    while True:
        raw, _ = ls.accept()
        try:
            conn = ctx.wrap_socket(raw, server_side=True)
        except (ssl.SSLError, OSError):
            raw.close()
            continue
        try:
            if mode == "hello-notify":
                conn.sendall(b"hello")
                conn.unwrap().close()
            elif mode == "hello-abrupt":
                conn.sendall(b"hello")
                # Close the descriptor under the session: no close_notify.
                socket.socket(fileno=conn.detach()).close()
            elif mode == "hold":
                held.append(conn)
            elif mode == "trickle":
                request = b""
                while b"\r\n\r\n" not in request:
                    data = conn.recv(65536)
                    if not data:
                        break
                    request += data
                for byte in b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok":
                    conn.sendall(bytes([byte]))
                    time.sleep(0.25)
                conn.close()
            elif mode == "echo":
                while True:
                    data = conn.recv(65536)
                    if not data:
                        break
                    conn.sendall(data)
                conn.close()
        except (ssl.SSLError, OSError):
            pass


def pump(src, dst, limit=None, then_close=False):
    try:
        sent = 0
        while True:
            data = src.recv(65536)
            if not data:
                break
            if limit is not None:
                data = data[: max(0, limit - sent)]
                if not data:
                    if then_close:
                        break
                    time.sleep(3600)
            dst.sendall(data)
            sent += len(data)
            if then_close and sent >= limit:
                break
    except OSError:
        pass
    finally:
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def relay_cut(client, server):
    # The client's first flight goes over; the server's answer comes back;
    # the client's next bytes end both connections.
    server.sendall(client.recv(65536))
    threading.Thread(target=pump, args=(server, client), daemon=True).start()
    client.recv(65536)
    for s in (client, server):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        s.close()


def relay_record(client, server, out):
    threading.Thread(target=pump, args=(server, client), daemon=True).start()
    buf = b""
    app = 0
    try:
        while True:
            data = client.recv(65536)
            if not data:
                break
            server.sendall(data)
            buf += data
            while len(buf) >= 5:
                n = int.from_bytes(buf[3:5], "big")
                if len(buf) < 5 + n:
                    break
                if buf[0] == 23:
                    app += 1
                buf = buf[5 + n:]
    except OSError:
        pass
    with open(out, "w") as f:
        f.write("%d\n" % app)
    for s in (client, server):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        s.close()


def relay(mode, port, target, out, ready_path):
    ls = listen(port)
    ready(ready_path)
    while True:
        client, _ = ls.accept()
        server = socket.create_connection(("127.0.0.1", target))
        if mode == "cut":
            threading.Thread(target=relay_cut, args=(client, server), daemon=True).start()
        elif mode in ("stall", "truncate"):
            threading.Thread(target=pump, args=(client, server), daemon=True).start()
            threading.Thread(target=pump, args=(server, client, 10, mode == "truncate"), daemon=True).start()
        elif mode == "record":
            first = client.recv(65536, socket.MSG_PEEK)
            if not first:
                client.close()
                server.close()
                continue
            threading.Thread(target=relay_record, args=(client, server, out), daemon=True).start()


def garbage(port, ready_path):
    ls = listen(port)
    ready(ready_path)
    while True:
        conn, _ = ls.accept()
        try:
            conn.recv(65536)
            conn.sendall(b"HTTP/1.0 400 Bad Request\r\n\r\n" + bytes(range(256)) * 8)
        except OSError:
            pass
        conn.close()


def main(argv):
    tls12 = "--tls12" in argv
    a = [x for x in argv[1:] if not x.startswith("--")]
    if a[0] == "tls":
        tls_server(a[1], int(a[2]), a[3], a[4], a[5], tls12)
    elif a[0] == "relay":
        relay(a[1], int(a[2]), int(a[3]), a[4], a[5])
    elif a[0] == "garbage":
        garbage(int(a[1]), a[2])
    else:
        sys.exit("unknown peer " + a[0])


if __name__ == "__main__":
    main(sys.argv)
