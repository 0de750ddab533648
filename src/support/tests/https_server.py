#!/usr/bin/python3
"""A small HTTPS server for the transport and update tests, on 127.0.0.1 only.

Usage: https_server.py CERT KEY ROOT PORT_FILE

Serves GET requests from the files under ROOT and answers POST requests to
/api/feature-request.php. Before each request it reads ROOT/config.json (when present):
  post_status    status of the POST reply (default 204)
  redirect_http  answer every request with a redirect to the same path over plain http
  chunked        {path: byte count}: reply to GET path with that many bytes, chunked, no length
Every request is appended to ROOT/requests.jsonl as one JSON object: method, path, headers
(in order, as name/value pairs) and the body as Latin-1 text; the last non-empty body is also
kept byte for byte in ROOT/last_body.bin.
"""
import http.server
import json
import os
import ssl
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def config(self):
        try:
            with open(os.path.join(ROOT, "config.json")) as f:
                return json.load(f) or {}
        except FileNotFoundError:
            return {}

    def record(self, body):
        entry = {"method": self.command, "path": self.path,
                 "headers": [[k, v] for k, v in self.headers.items()],
                 "body": body.decode("latin-1")}
        with open(os.path.join(ROOT, "requests.jsonl"), "a") as f:
            f.write(json.dumps(entry) + "\n")
        if body:
            with open(os.path.join(ROOT, "last_body.bin"), "wb") as f:
                f.write(body)

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def redirected(self, config):
        if not config.get("redirect_http"):
            return False
        self.reply(302, b"", [("Location", "http://127.0.0.1:%d%s" % (PORT, self.path))])
        return True

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        self.record(body)
        config = self.config()
        if self.redirected(config):
            return
        status = int(config.get("post_status", 204))
        if status < 200:
            # An informational status is not a final answer: send it and hang up.
            self.send_response(status)
            self.end_headers()
            self.close_connection = True
            return
        self.reply(status)

    def do_GET(self):
        self.record(b"")
        config = self.config()
        if self.redirected(config):
            return
        chunked = config.get("chunked", {})
        if self.path in chunked:
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            left = int(chunked[self.path])
            while left > 0:
                n = min(left, 1000)
                self.wfile.write(b"%x\r\n" % n + b"x" * n + b"\r\n")
                left -= n
            self.wfile.write(b"0\r\n\r\n")
            return
        path = os.path.normpath(os.path.join(ROOT, "files", self.path.lstrip("/")))
        if not path.startswith(os.path.join(ROOT, "files") + os.sep) or not os.path.isfile(path):
            self.reply(404, b"not found")
            return
        with open(path, "rb") as f:
            self.reply(200, f.read())


if __name__ == "__main__":
    CERT, KEY, ROOT, PORT_FILE = sys.argv[1:5]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    PORT = server.server_address[1]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(CERT, KEY)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(PORT_FILE + ".tmp", "w") as f:
        f.write(str(PORT))
    os.rename(PORT_FILE + ".tmp", PORT_FILE)
    server.serve_forever()
