#!/usr/bin/python3
"""An HTTP server on 127.0.0.1:PORT that answers every request with SIZE zero
bytes, for downloads that must stop before the body ends.

Usage: flood_server.py PORT MODE SIZE SENT

MODE "length" announces SIZE in Content-Length, "close" announces nothing
and ends the body by closing the connection, "chunked" sends the body in
chunks of 64 KiB. After each connection the number of body bytes that went
out before the client closed is appended to the file SENT, one line each.
"""
import socket
import sys
import threading

BLOCK = 64 * 1024


def serve(conn, mode, size, sent_file):
    sent = 0
    try:
        buf = b""
        while b"\r\n\r\n" not in buf:
            data = conn.recv(65536)
            if not data:
                return
            buf += data
        head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
        if mode == "length":
            head += "Content-Length: %d\r\n" % size
        elif mode == "chunked":
            head += "Transfer-Encoding: chunked\r\n"
        else:
            head += "Connection: close\r\n"
        conn.sendall((head + "\r\n").encode())
        zeros = bytes(BLOCK)
        while sent < size:
            n = min(BLOCK, size - sent)
            if mode == "chunked":
                conn.sendall(b"%x\r\n" % n + zeros[:n] + b"\r\n")
            else:
                conn.sendall(zeros[:n])
            sent += n
        if mode == "chunked":
            conn.sendall(b"0\r\n\r\n")
    except OSError:
        pass
    finally:
        conn.close()
        with open(sent_file, "a") as f:
            f.write("%d\n" % sent)


def main():
    port, mode, size, sent_file = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(8)
    while True:
        conn, _ = s.accept()
        threading.Thread(target=serve, args=(conn, mode, size, sent_file), daemon=True).start()


main()
