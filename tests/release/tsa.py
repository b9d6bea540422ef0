#!/usr/bin/env python3
"""A time-stamping server for the release check, on 127.0.0.1 (run it inside the check's own
network namespace).

Usage: tsa.py answer|close|silent <openssl config> <folder>

Binds a free port, prints it on a line of its own, then serves until it is killed.
  answer  answers each RFC 3161 request over HTTP with `openssl ts -reply` (the config's TSA
          section) and keeps each reply as <folder>/reply-N.tsr;
  close   reads the request and closes the connection without a word;
  silent  reads the request and never answers.
Every connection it takes adds a line to <folder>/requests.
"""
import http.server
import os
import socket
import subprocess
import sys
import tempfile

MODE, CONFIG, FOLDER = sys.argv[1:4]
replies = 0


def seen(what):
    with open(os.path.join(FOLDER, "requests"), "a") as f:
        f.write(what + "\n")


class Answer(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        global replies
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        replies += 1
        reply = os.path.join(FOLDER, "reply-%d.tsr" % replies)
        with tempfile.NamedTemporaryFile(suffix=".tsq", dir=FOLDER) as q:
            q.write(query)
            q.flush()
            r = subprocess.run(["openssl", "ts", "-reply", "-config", CONFIG, "-queryfile", q.name,
                                "-out", reply], capture_output=True)
        seen("answer %s %d" % (self.headers.get("Content-Type"), r.returncode))
        if r.returncode != 0:
            sys.stderr.write(r.stderr.decode(errors="replace"))
            self.send_error(500)
            return
        with open(reply, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    if MODE == "answer":
        server = http.server.HTTPServer(("127.0.0.1", 0), Answer)
        print(server.server_address[1], flush=True)
        server.serve_forever()
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen()
    print(s.getsockname()[1], flush=True)
    held = []
    while True:
        c, _ = s.accept()
        c.recv(65536)
        seen(MODE)
        if MODE == "close":
            c.close()
        else:
            held.append(c)      # open and unanswered until this process ends


if __name__ == "__main__":
    main()
