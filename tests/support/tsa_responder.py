"""A time-stamp authority on the loopback interface, for tests.

Usage: tsa_responder.py FOLDER

FOLDER holds tsa.cnf (an `openssl ts -reply` configuration) and its keys. The server binds
127.0.0.1 on a free port and writes the port to FOLDER/port. Every POSTed body is kept as
FOLDER/queries/NNNN.tsq. What it answers is read from FOLDER/mode at each request:

  grant      the reply of `openssl ts -reply -config tsa.cnf` to the query (the default)
  status404  HTTP 404
  empty      HTTP 200 with no body
  garbage    HTTP 200 with bytes that are no time-stamp response
  rejection  HTTP 200 with a response whose status is "rejection" and no token
  other-hash HTTP 200 with FOLDER/other.tsr, a granted token made for another query
"""
import http.server
import os
import subprocess
import sys
import tempfile

FOLDER = sys.argv[1]
QUERIES = os.path.join(FOLDER, "queries")
REJECTION = bytes.fromhex("30053003020102")


def current_mode():
    try:
        with open(os.path.join(FOLDER, "mode"), encoding="ascii") as f:
            return f.read().strip() or "grant"
    except OSError:
        return "grant"


def granted_reply(query):
    with tempfile.TemporaryDirectory(dir=FOLDER) as scratch:
        query_path = os.path.join(scratch, "q.tsq")
        reply_path = os.path.join(scratch, "r.tsr")
        with open(query_path, "wb") as f:
            f.write(query)
        subprocess.run(["/usr/bin/openssl", "ts", "-reply", "-config", os.path.join(FOLDER, "tsa.cnf"),
                        "-queryfile", query_path, "-out", reply_path], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(reply_path, "rb") as f:
            return f.read()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        os.makedirs(QUERIES, exist_ok=True)
        with open(os.path.join(QUERIES, "%04d.tsq" % len(os.listdir(QUERIES))), "wb") as f:
            f.write(body)
        mode = current_mode()
        if mode == "status404":
            self.answer(404, b"not here", "text/plain")
        elif mode == "empty":
            self.answer(200, b"", "application/timestamp-reply")
        elif mode == "garbage":
            self.answer(200, b"this is not a time-stamp response\n", "application/timestamp-reply")
        elif mode == "rejection":
            self.answer(200, REJECTION, "application/timestamp-reply")
        elif mode == "other-hash":
            with open(os.path.join(FOLDER, "other.tsr"), "rb") as f:
                self.answer(200, f.read(), "application/timestamp-reply")
        else:
            self.answer(200, granted_reply(body), "application/timestamp-reply")

    def answer(self, status, body, content_type):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(os.path.join(FOLDER, "port.tmp"), "w", encoding="ascii") as f:
    f.write(str(server.server_address[1]))
os.replace(os.path.join(FOLDER, "port.tmp"), os.path.join(FOLDER, "port"))
server.serve_forever()
