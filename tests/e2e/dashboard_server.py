"""A local HTTPS test dashboard.

Serves the pages under site/ and records what they report: every request (path and query)
and every POST to /report (a JSON object the page sends about what it observed). Tests run
the server in a thread of their own process and read the records directly.
"""
import http.server
import json
import os
import queue
import ssl
import threading
import time
import urllib.parse

SITE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "site")


class Records:
    def __init__(self):
        self.lock = threading.Condition()
        self.hits = []      # (path, query) of every request
        self.reports = []   # JSON objects posted to /report

    def add_hit(self, path, query):
        with self.lock:
            self.hits.append((path, query))
            self.lock.notify_all()

    def add_report(self, report):
        with self.lock:
            self.reports.append(report)
            self.lock.notify_all()

    def wait_for(self, predicate, timeout, what):
        """Waits until predicate(self) is true; fails naming `what` after `timeout` seconds."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                result = predicate(self)
                if result:
                    return result
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(
                        f"timed out after {timeout}s waiting for {what}; "
                        f"hits={self.hits[-10:]} reports={self.reports[-5:]}")
                self.lock.wait(min(left, 0.5))

    def report(self, kind, timeout=30):
        """The first report whose "kind" member is `kind`, waiting for it."""
        return self.wait_for(
            lambda r: next((x for x in r.reports if x.get("kind") == kind), None),
            timeout, f"a report of kind {kind!r}")

    def reports_of(self, kind):
        with self.lock:
            return [x for x in self.reports if x.get("kind") == kind]

    def hits_of(self, path):
        with self.lock:
            return [q for p, q in self.hits if p == path]


class Handler(http.server.BaseHTTPRequestHandler):
    records = None
    redirects = {}   # path -> location
    routes = {}      # path -> function(handler) that answers a GET itself
    root_page = "index.html"
    site = SITE      # the folder whose files are served
    commands = None  # queue.Queue of JSON objects that pages fetch from /next-command

    def log_message(self, *args):
        pass

    def _send(self, status, body, content_type="text/html; charset=utf-8", headers=None):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        parsed = urllib.parse.urlsplit(self.path)
        if parsed.path == "/next-command":
            # Polled by pages that take orders from the test; not recorded as a hit.
            try:
                command = self.commands.get_nowait()
            except queue.Empty:
                self._send(204, b"", "text/plain")
                return
            self._send(200, json.dumps(command), "application/json")
            return
        self.records.add_hit(parsed.path, parsed.query)
        if parsed.path in self.routes:
            self.routes[parsed.path](self)
            return
        if parsed.path in self.redirects:
            self._send(302, "", headers={"Location": self.redirects[parsed.path]})
            return
        page = parsed.path
        if page == "/":
            page = "/" + self.root_page
        if page.startswith("/desktop/consume"):
            page = "/consume.html"
        file = os.path.normpath(os.path.join(self.site, page.lstrip("/")))
        if not file.startswith(self.site + os.sep) or not os.path.isfile(file):
            if not page.endswith(".html") and os.path.isfile(file + ".html"):
                file = file + ".html"
            else:
                self._send(404, "<!doctype html><title>not found</title>not found")
                return
        ctype = "text/html; charset=utf-8"
        if file.endswith(".js"):
            ctype = "text/javascript"
        elif file.endswith(".css"):
            ctype = "text/css"
        headers = {}
        csp_file = file + ".csp"
        if os.path.isfile(csp_file):
            with open(csp_file) as f:
                headers["Content-Security-Policy"] = f.read().strip()
        with open(file, "rb") as f:
            self._send(200, f.read(), ctype, headers)

    def do_POST(self):
        parsed = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        self.records.add_hit(parsed.path, parsed.query)
        if parsed.path == "/report":
            try:
                self.records.add_report(json.loads(body))
            except ValueError:
                self.records.add_report({"kind": "unreadable", "body": body.decode(errors="replace")})
            self._send(204, b"", "text/plain")
            return
        self._send(404, "not found")


class DashboardServer:
    def __init__(self, port, cert, key, site=SITE):
        self.records = Records()
        self.commands = queue.Queue()
        handler = type("BoundHandler", (Handler,),
                       {"records": self.records, "redirects": {}, "routes": {},
                        "root_page": "index.html",
                        "commands": self.commands, "site": os.path.abspath(site)})
        self.handler = handler
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
        # Pages that go away mid-request (a navigation, a closed window) are no test failure.
        self.httpd.handle_error = lambda request, address: None
        self.httpd.daemon_threads = True
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        self.httpd.socket = ctx.wrap_socket(self.httpd.socket, server_side=True)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def redirect(self, path, location):
        self.handler.redirects[path] = location

    def route(self, path, answer):
        """Answers GET requests for `path` with answer(handler) instead of a file."""
        self.handler.routes[path] = answer

    def command(self, command):
        """Queues a JSON object for the next page that polls /next-command (site/agent.js)."""
        self.commands.put(command)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()
