#!/usr/bin/env python3
"""A small HTTP server for the network tests, on 127.0.0.1 and a free port.

It prints its port on the first line of stdout, then serves until killed:
  /files/NAME          the file NAME from the folder given on the command line
  /status/CODE         an answer with that status and a short HTML body
  /truncated           announces 1000 bytes, sends 100 and closes
  /endless             sends bytes without end (no length announced)
  /big/N               N bytes with their length announced
  /trickle             one byte every half second for two minutes
  /stall               the headers, then nothing for two minutes
  /redirect/NAME       302 to /files/NAME
  /hits/PATH           how many times PATH has been asked for so far
A request for an absolute address (the client takes this server for a proxy) is answered
407 without a Proxy-Authorization header and 200 with that header's value as the body.
"""
import http.server
import os
import sys
import threading
import time

ROOT = sys.argv[1]
HITS = {}
LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, code, body, content_type="application/octet-stream"):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path
        if path.startswith("http://"):
            auth = self.headers.get("Proxy-Authorization")
            if auth is None:
                self.send_response(407)
                self.send_header("Proxy-Authenticate", 'Basic realm="test"')
                self.send_header("Content-Length", "0")
                self.end_headers()
            else:
                self.send_body(200, auth.encode(), "text/plain")
            return
        with LOCK:
            HITS[path] = HITS.get(path, 0) + 1
        try:
            if path.startswith("/files/"):
                name = os.path.basename(path[len("/files/"):])
                try:
                    with open(os.path.join(ROOT, name), "rb") as f:
                        body = f.read()
                except OSError:
                    self.send_body(404, b"<html><body>Not found</body></html>", "text/html")
                    return
                self.send_body(200, body)
            elif path.startswith("/status/"):
                self.send_body(int(path[len("/status/"):]), b"<html><body>error</body></html>", "text/html")
            elif path == "/truncated":
                self.send_response(200)
                self.send_header("Content-Length", "1000")
                self.end_headers()
                self.wfile.write(b"x" * 100)
                self.wfile.flush()
                self.close_connection = True
            elif path == "/endless":
                self.send_response(200)
                self.send_header("Connection", "close")
                self.end_headers()
                block = b"y" * 65536
                while True:
                    self.wfile.write(block)
            elif path.startswith("/big/"):
                self.send_body(200, b"z" * int(path[len("/big/"):]))
            elif path == "/trickle":
                self.send_response(200)
                self.send_header("Content-Length", "240")
                self.end_headers()
                for _ in range(240):
                    self.wfile.write(b"t")
                    self.wfile.flush()
                    time.sleep(0.5)
            elif path == "/stall":
                self.send_response(200)
                self.send_header("Content-Length", "10")
                self.end_headers()
                self.wfile.flush()
                time.sleep(120)
            elif path.startswith("/redirect/"):
                self.send_response(302)
                self.send_header("Location", "/files/" + path[len("/redirect/"):])
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif path.startswith("/hits/"):
                with LOCK:
                    count = HITS.get("/" + path[len("/hits/"):], 0)
                self.send_body(200, str(count).encode(), "text/plain")
            else:
                self.send_body(404, b"<html><body>Not found</body></html>", "text/html")
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
