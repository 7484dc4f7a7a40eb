#!/usr/bin/env python3
"""A loopback HTTPS server for tests, with a throw-away CA.

  https_server.py make-ca DIR
      writes DIR/ca.pem, DIR/server.pem, DIR/server.key (a certificate for
      localhost and 127.0.0.1 signed by ca.pem) and DIR/other-ca.pem (a CA
      that signed nothing).

  https_server.py serve --cert C --key K --root R --port-file F --log L
      serves HTTPS on 127.0.0.1 (a free port, written to F once listening).
      A request for /a/b answers with the file R/a/b (200), or 404 when it is
      missing; R/a/b.status holds another status code, R/a/b.type a content
      type. /echo answers with the request itself as JSON; /redirect?to=URL
      with a 302 to URL; /sized?n=N with N bytes. Each request is one JSON
      line in L, fields split by tabs: the server's monotonic clock (seconds)
      when the request arrived and just before its answer was sent, the method, the
      path, the body's length, the client's port, then one "name: value" per
      header (names in lower case).
"""

import argparse
import http.server
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse


def make_ca(out):
    os.makedirs(out, exist_ok=True)

    def run(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def new_ca(name, cn):
        run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", os.path.join(out, name + ".key"), "-out", os.path.join(out, name + ".pem"),
            "-days", "3", "-subj", "/CN=" + cn,
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")

    new_ca("ca", "Vantrel test CA")
    new_ca("other-ca", "Vantrel unrelated CA")
    key = os.path.join(out, "server.key")
    csr = os.path.join(out, "server.csr")
    run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", key,
        "-out", csr, "-subj", "/CN=localhost")
    ext = os.path.join(out, "server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", csr, "-CA", os.path.join(out, "ca.pem"), "-CAkey", os.path.join(out, "ca.key"),
        "-CAcreateserial", "-out", os.path.join(out, "server.pem"), "-days", "3", "-extfile", ext)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."
    log_file = None
    log_lock = threading.Lock()

    def log_message(self, *args):
        pass

    def setup(self):
        # Headers and body leave in separate writes; without this, Nagle and
        # the client's delayed ACK hold every answer on a reused connection
        # for about 40 ms, which no real service does.
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        super().setup()

    def handle_any(self):
        arrived = time.monotonic()
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        status, ctype, payload, extra = 200, "text/plain", b"", []
        if url.path == "/echo":
            payload = json.dumps({"method": self.command, "path": self.path,
                                  "headers": {k.lower(): v for k, v in self.headers.items()},
                                  "body": body.decode("utf-8", "replace")}).encode()
            ctype = "application/json"
            extra.append(("X-Echo", "yes"))
        elif url.path == "/redirect":
            status, extra = 302, [("Location", query.get("to", ["/"])[0])]
        elif url.path == "/sized":
            payload = b"x" * int(query.get("n", ["0"])[0])
        else:
            local = os.path.join(self.root, url.path.lstrip("/"))
            if os.path.isfile(local):
                with open(local, "rb") as f:
                    payload = f.read()
                if os.path.isfile(local + ".status"):
                    with open(local + ".status") as f:
                        status = int(f.read().strip())
                if os.path.isfile(local + ".type"):
                    with open(local + ".type") as f:
                        ctype = f.read().strip()
            else:
                status, payload = 404, b"not found\n"
        if self.command == "HEAD":
            extra.append(("Content-Length", str(len(payload))))
            payload = b""
        # Logged before the answer leaves, so that a client that has its
        # answer finds the request in the log.
        fields = ["%.6f" % arrived, "%.6f" % time.monotonic(), self.command, self.path, str(len(body)),
                  str(self.client_address[1])]
        fields += ["%s: %s" % (k.lower(), v) for k, v in self.headers.items()]
        with Handler.log_lock:
            with open(Handler.log_file, "a") as f:
                f.write("\t".join(fields) + "\n")
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        for k, v in extra:
            self.send_header(k, v)
        if self.command != "HEAD":
            self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)
        self.wfile.flush()

    do_GET = do_HEAD = do_PUT = do_POST = do_DELETE = do_PROPFIND = do_MKCOL = handle_any


def serve(args):
    Handler.root = args.root
    Handler.log_file = args.log
    open(args.log, "a").close()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(os.path.abspath(args.port_file)))
    with os.fdopen(fd, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, args.port_file)
    server.serve_forever()


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="cmd", required=True)
    m = sub.add_parser("make-ca")
    m.add_argument("dir")
    s = sub.add_parser("serve")
    for name in ("--cert", "--key", "--root", "--port-file", "--log"):
        s.add_argument(name, required=True)
    args = p.parse_args()
    if args.cmd == "make-ca":
        make_ca(args.dir)
    else:
        serve(args)


if __name__ == "__main__":
    sys.exit(main())
