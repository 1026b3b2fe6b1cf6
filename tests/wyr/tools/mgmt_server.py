#!/usr/bin/env python3
"""Loopback peers for the management protocol tests.

  mgmt_server.py tls PORT CERT KEY DIR
      an HTTPS server on 127.0.0.1:PORT answering POST requests (any path;
      the tests use "/tzk"), and GET requests in the same way (recorded
      with the method POST). What it answers is read per request from
      DIR/modes: one mode per line, the n-th request (counted from 1) takes
      line n, or the last line when there are fewer (no file: "xml"). Modes:
        xml          text/xml, the body of DIR/body.xml (else a small reply)
        multipart    multipart/form-data: the XML part ("wyr-message") and a
                     binary part "blob" with the bytes of DIR/blob (else "BLOB")
        nested       multipart/form-data whose second part is a nested
                     multipart/mixed holding two binary parts "n1", "n2"
        malformed    multipart/form-data with a Content-Type line before the
                     first boundary
        empty        no body, no Content-Type
        503-retry    503 with "Retry-After: 120"
        503          503 without Retry-After
        redirect-http  302 to http://127.0.0.1:PORT + the same path
        raw          Content-Type from DIR/raw.ctype, body DIR/raw.body
      A streamed (multipart) POST of the HTTP client is preceded by an empty
      POST that settles the connection: it counts as a request of its own.
      Every request is recorded: a line "N METHOD PATH LENGTH CONTENT-TYPE"
      in DIR/requests.log, its header lines in DIR/req-N.headers and its
      body (chunked transfer decoded) in DIR/req-N.body.
  mgmt_server.py static PORT ROOT DIR
      a plain HTTP server on 127.0.0.1:PORT serving the files under ROOT
      (GET), recording "N GET PATH STATUS" lines in DIR/requests.log.

DIR/ready is written once the port listens. Requests are served one after
another until the server is killed.
"""
import os
import socket
import ssl
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer

DEFAULT_XML = (b'<?xml version="1.0" encoding="UTF-8"?>\n'
               b'<wyr:message xmlns:wyr="urn:tavrin:wyr:message:1">\n'
               b'\t<wyr:response><code>0</code><message>OK</message></wyr:response>\n'
               b'</wyr:message>\n')


def read_file(path, default=None):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return default


def form_part(boundary, name, ctype, data):
    return (b"--" + boundary + b"\r\n" +
            b'Content-Disposition: form-data; name="' + name + b'"\r\n' +
            b"Content-Type: " + ctype + b"\r\n\r\n" + data + b"\r\n")


class Counter:
    n = 0


def make_tls_handler(state_dir, port):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def read_body(self):
            if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
                out = b""
                while True:
                    line = self.rfile.readline()
                    if not line:
                        break
                    size = int(line.split(b";")[0].strip() or b"0", 16)
                    if size == 0:
                        self.rfile.readline()
                        break
                    out += self.rfile.read(size)
                    self.rfile.readline()
                return out
            length = int(self.headers.get("Content-Length", "0"))
            return self.rfile.read(length) if length else b""

        def mode(self, n):
            lines = (read_file(os.path.join(state_dir, "modes"), b"xml") or b"xml").decode().split()
            if not lines:
                return "xml"
            return lines[min(n, len(lines)) - 1]

        def send(self, status, ctype, body, extra=()):
            self.send_response(status)
            if ctype is not None:
                self.send_header("Content-Type", ctype)
            for k, v in extra:
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            self.close_connection = True

        def do_POST(self):
            Counter.n += 1
            n = Counter.n
            body = self.read_body()
            with open(os.path.join(state_dir, "req-%d.body" % n), "wb") as f:
                f.write(body)
            with open(os.path.join(state_dir, "req-%d.headers" % n), "w") as f:
                f.write(str(self.headers))
            with open(os.path.join(state_dir, "requests.log"), "a") as f:
                f.write("%d POST %s %d %s\n" % (n, self.path, len(body),
                                                self.headers.get("Content-Type", "-")))
            mode = self.mode(n)
            xml = read_file(os.path.join(state_dir, "body.xml"), DEFAULT_XML)
            blob = read_file(os.path.join(state_dir, "blob"), b"BLOB")
            b = b"srvBoundary42"
            if mode == "xml":
                self.send(200, "text/xml", xml)
            elif mode == "multipart":
                data = (b"preamble line\r\n" + form_part(b, b"wyr-message", b"text/xml", xml) +
                        form_part(b, b"blob", b"application/octet-stream", blob) + b"--" + b + b"--\r\n")
                self.send(200, "multipart/form-data; boundary=" + b.decode(), data)
            elif mode == "nested":
                inner = b"innerB"
                nested = (b"--" + b + b"\r\n" +
                          b'Content-Disposition: form-data; name="files"\r\n' +
                          b"Content-Type: multipart/mixed; boundary=" + inner + b"\r\n\r\n" +
                          b"--" + inner + b"\r\n" +
                          b'Content-Disposition: file; filename="n1"\r\n' +
                          b"Content-Type: image/png\r\n\r\nONE\r\n" +
                          b"--" + inner + b"\r\n" +
                          b'Content-Disposition: file; filename="n2"\r\n' +
                          b"Content-Type: image/png\r\n\r\nTWO\r\n" +
                          b"--" + inner + b"--\r\n")
                data = (form_part(b, b"wyr-message", b"text/xml", xml) + nested + b"--" + b + b"--\r\n")
                self.send(200, "multipart/form-data; boundary=" + b.decode(), data)
            elif mode == "malformed":
                data = b"Content-Type: text/xml\r\n" + form_part(b, b"wyr-message", b"text/xml", xml)
                self.send(200, "multipart/form-data; boundary=" + b.decode(), data)
            elif mode == "empty":
                self.send(200, None, b"")
            elif mode == "503-retry":
                self.send(503, "text/plain", b"busy", [("Retry-After", "120")])
            elif mode == "503":
                self.send(503, "text/plain", b"busy")
            elif mode == "redirect-http":
                self.send(302, "text/plain", b"moved",
                          [("Location", "http://127.0.0.1:%d%s" % (port, self.path))])
            elif mode == "raw":
                ctype = read_file(os.path.join(state_dir, "raw.ctype"), b"").decode().strip() or None
                self.send(200, ctype, read_file(os.path.join(state_dir, "raw.body"), b""))
            else:
                self.send(500, "text/plain", b"unknown mode")

        # A GET (a resource fetched by URL) is answered and recorded as a POST.
        do_GET = do_POST

    return Handler


def make_static_handler(root, state_dir):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            Counter.n += 1
            rel = self.path.split("?")[0].lstrip("/")
            path = os.path.normpath(os.path.join(root, rel))
            data = read_file(path) if path.startswith(os.path.normpath(root)) else None
            status = 200 if data is not None else 404
            with open(os.path.join(state_dir, "requests.log"), "a") as f:
                f.write("%d GET %s %d\n" % (Counter.n, self.path, status))
            body = data if data is not None else b"not found"
            self.send_response(status)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            self.close_connection = True

    return Handler


class Server(HTTPServer):
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass


def main():
    kind = sys.argv[1]
    port = int(sys.argv[2])
    if kind == "tls":
        cert, key, state_dir = sys.argv[3], sys.argv[4], sys.argv[5]
        server = Server(("127.0.0.1", port), make_tls_handler(state_dir, port))
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        ctx.num_tickets = 0
        server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    elif kind == "static":
        root, state_dir = sys.argv[3], sys.argv[4]
        server = Server(("127.0.0.1", port), make_static_handler(root, state_dir))
    else:
        sys.exit("unknown kind " + kind)
    with open(os.path.join(state_dir, "ready"), "w") as f:
        f.write("ready\n")
    server.serve_forever()


if __name__ == "__main__":
    main()
