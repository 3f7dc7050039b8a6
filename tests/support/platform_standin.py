#!/usr/bin/python3
"""A loopback HTTPS server that stands in for the platform in tests.

Behaviour comes from a JSON plan file, read afresh for every request, so a test
can change it while the server runs:

  {"routes": {"POST /api/auth/refresh": {"status": 200, "json": {...}},
              "GET /app/thoughtloft": {"file": "/abs/page.html"}},
   "default": {"status": 404}}

A route may give: status, headers (object), body (text), json (any value,
sent compactly), file (path, served with its type), head_delay (seconds before
the status line), body_delay (seconds between head and body), trickle
([chunks, interval]: the body in that many pieces with a pause before each),
repeat ([text, count]: a body of text repeated count times, streamed as it is
sent, for bodies too large to hold), close (drop the connection without an
answer). A route key without a query matches any query. Every request is
appended to the log file as one JSON line:
{"method", "path", "query", "headers", "body", "t"}.
"""
import argparse
import json
import mimetypes
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

log_lock = threading.Lock()


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def get_request(self):
        sock, addr = super().get_request()
        # Without this every answer waits for the peer's delayed ACK.
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return sock, addr


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # keep test output quiet
        pass

    def handle_any(self):
        parts = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        entry = {
            "method": self.command,
            "path": parts.path,
            "query": parts.query,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": body.decode("utf-8", "replace"),
            "t": time.time(),
        }
        with log_lock, open(self.server.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

        route = self.find_route(parts)
        if route.get("close"):
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        time.sleep(route.get("head_delay", 0))

        payload, ctype = b"", None
        if "json" in route:
            payload, ctype = json.dumps(route["json"], separators=(",", ":")).encode(), "application/json"
        elif "file" in route:
            with open(route["file"], "rb") as f:
                payload = f.read()
            ctype = mimetypes.guess_type(route["file"])[0] or "text/html"
            if route["file"].endswith(".html"):
                ctype = "text/html; charset=utf-8"
        elif "body" in route:
            payload, ctype = route["body"].encode(), "text/plain"

        repeat = route.get("repeat")
        size = len(payload) if repeat is None else len(repeat[0].encode()) * repeat[1]

        status = route.get("status", 200)
        self.send_response(status)
        headers = {"Access-Control-Allow-Origin": "*", "Cache-Control": "no-store"}
        if ctype:
            headers["Content-Type"] = ctype
        headers.update(route.get("headers", {}))
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(size))
        self.end_headers()
        self.wfile.flush()
        time.sleep(route.get("body_delay", 0))
        if repeat is not None:
            self.stream(repeat[0].encode(), repeat[1])
            return
        chunks, interval = route.get("trickle", [1, 0])
        step = max(1, -(-len(payload) // max(1, chunks)))
        for i in range(0, max(len(payload), 1), step):
            time.sleep(interval)
            self.wfile.write(payload[i:i + step])
            self.wfile.flush()

    def stream(self, piece, count):
        per_write = max(1, 65536 // max(1, len(piece)))
        try:
            while count > 0:
                n = min(per_write, count)
                self.wfile.write(piece * n)
                count -= n
            self.wfile.flush()
        except OSError:  # the client stopped reading and closed the connection
            self.close_connection = True

    def find_route(self, parts):
        try:
            with open(self.server.plan_path, encoding="utf-8") as f:
                plan = json.load(f)
        except (OSError, ValueError):
            plan = {}
        routes = plan.get("routes", {})
        full = f"{self.command} {parts.path}" + (f"?{parts.query}" if parts.query else "")
        for key in (full, f"{self.command} {parts.path}", f"* {parts.path}"):
            if key in routes:
                return routes[key]
        if self.command == "OPTIONS":
            return {"status": 204, "headers": {"Access-Control-Allow-Methods": "*",
                                                "Access-Control-Allow-Headers": "*"}}
        return plan.get("default", {"status": 404})

    do_GET = do_POST = do_PUT = do_DELETE = do_OPTIONS = do_HEAD = handle_any


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=443)
    p.add_argument("--cert", default=os.environ.get("LUMRA_TEST_CERT"))
    p.add_argument("--key", default=os.environ.get("LUMRA_TEST_KEY"))
    p.add_argument("--plan", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--ready", help="file written with the port once listening")
    a = p.parse_args()

    srv = Server((a.host, a.port), Handler)
    srv.plan_path, srv.log_path = a.plan, a.log
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(a.cert, a.key)
    srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    open(a.log, "a").close()
    if a.ready:
        with open(a.ready + ".tmp", "w") as f:
            f.write(str(srv.server_address[1]))
        os.rename(a.ready + ".tmp", a.ready)
    try:
        srv.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
