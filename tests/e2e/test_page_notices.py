"""The window's own pages when the dashboard cannot be shown: a failed load (server down or
failing, a certificate that is not trusted) and a web process that keeps dying."""
import os
import signal
import socket
import struct
import threading
import unittest
import urllib.parse

from dashboard_server import DashboardServer
from harness import CERT, EXE, KEY, ORIGIN, PORT, ShellTestCase, run, wait_until
from notice_support import notice_button, press, wait_notice


def web_processes(pid):
    out = run(["pgrep", "-P", str(pid), "-f", "WebKitWebProcess"], env=None, check=False).stdout
    return {int(p) for p in out.split()}


def loads(records):
    """The dashboard's first page reports its marker at each load."""
    return [r for r in records.reports if r.get("kind") == "marker"]


class FailedLoadTest(ShellTestCase):
    def test_server_down_shows_our_page_and_try_again_loads_the_dashboard(self):
        self.server.__exit__(None, None, None)
        shell = self.start()
        wid = shell.window_id()
        button = wait_notice(self.env, wid, self.tmp, "our failed-load page with its button")
        self.screenshot("failed-load")
        self.assertEqual(self.records.hits, [])

        self.server = DashboardServer(PORT, CERT, KEY)
        self.server.__enter__()
        press(self.env, wid, button)
        loaded = self.server.records.report("marker")
        self.assertEqual(loaded["url"], ORIGIN + "/")
        self.assertTrue(shell.alive())

    def test_untrusted_certificate_shows_our_page_with_no_way_past_it(self):
        self.server.__exit__(None, None, None)
        cert = os.path.join(self.tmp, "other-cert.pem")
        key = os.path.join(self.tmp, "other-key.pem")
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
             "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
             "-keyout", key, "-out", cert], env=self.env)
        self.server = DashboardServer(PORT, cert, key)
        self.server.__enter__()
        shell = self.start()
        wid = shell.window_id()
        button = wait_notice(self.env, wid, self.tmp, "our page for the untrusted certificate")
        self.screenshot("certificate")
        # Trying again checks the certificate again: the page comes back, no request is made.
        press(self.env, wid, button)
        wait_notice(self.env, wid, self.tmp, "our page again after Try again")
        self.assertEqual(self.server.records.hits, [], "no request passed the refused certificate")
        self.assertTrue(shell.alive())
        # Once the right certificate is back, Try again loads the dashboard.
        self.server.__exit__(None, None, None)
        self.server = DashboardServer(PORT, CERT, KEY)
        self.server.__enter__()
        press(self.env, wid, button)
        self.assertEqual(self.server.records.report("marker")["url"], ORIGIN + "/")
        lines = failure_lines(shell)
        self.assertGreaterEqual(len(lines), 1)
        self.assertTrue(all(line == "the dashboard page could not be loaded (the certificate is "
                                    f"not trusted): {ORIGIN}/" for line in lines), lines)


def failure_lines(shell):
    prefix = "the dashboard page could not be loaded ("
    return [line for line in shell.stderr().splitlines() if line.startswith(prefix)]


# A page that takes the test's orders (agent.js) and reports each load.
AGENT_PAGE = '<!doctype html><meta charset="utf-8"><title>ok</title><script src="/agent.js"></script>ok'


class ServerFaultsTest(ShellTestCase):
    """One window meets each fault of the dashboard's server in turn: our failed-load page with
    the fault's reason, one stderr line for it, and the page loaded again by itself once the
    server is well."""

    def setUp(self):
        super().setUp()
        self.faults = {}  # path -> the fault its requests meet, while it lasts
        self.release = threading.Event()
        self.addCleanup(self.release.set)
        for path in ("/", "/fault-503", "/fault-reset", "/fault-stall", "/fault-500"):
            self.server.route(path, self.answer)

    def answer(self, handler):
        fault = self.faults.get(urllib.parse.urlsplit(handler.path).path)
        handler.close_connection = True
        if fault is None:
            handler._send(200, AGENT_PAGE)
        elif fault == "reset":
            # Closed with a reset, the request unanswered.
            handler.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                          struct.pack("ii", 1, 0))
            handler.connection.close()
        elif fault == "stall":
            # The headers, then nothing until the test lets go.
            handler.send_response(200)
            handler.send_header("Content-Type", "text/html")
            handler.send_header("Content-Length", "100000")
            handler.end_headers()
            handler.wfile.flush()
            self.release.wait(120)
        elif fault == "500-json":
            # A body the engine cannot show, which must not become a download either.
            handler._send(500, '{"error": "internal"}', "application/json")
        else:
            handler._send(int(fault), f"<!doctype html><title>proxy</title>error {fault}")

    def loads_of(self, path):
        return [r for r in self.records.reports_of("loaded") if r.get("page") == path]

    def meet(self, shell, wid, path, fault, reason):
        self.release.clear()
        self.faults[path] = fault
        before = len(self.loads_of(path))
        lines = len(failure_lines(shell))
        if path != "/":
            self.server.command({"do": "go", "url": ORIGIN + path})
        wait_notice(self.env, wid, self.tmp, f"our failed-load page for the fault {fault!r}")
        got = wait_until(lambda: failure_lines(shell)[lines:], 10,
                         f"the stderr line for the fault {fault!r}")
        self.assertEqual(got, [f"the dashboard page could not be loaded ({reason}): "
                               f"{ORIGIN}{path}"])
        self.assertEqual(len(self.loads_of(path)), before, "the failing page never showed")
        # The server is well again: the window tries again by itself.
        del self.faults[path]
        self.release.set()
        self.records.wait_for(lambda r: len(self.loads_of(path)) > before, 40,
                              f"{path} loaded again by itself after the fault {fault!r}")
        self.assertEqual(len(failure_lines(shell)), lines + 1,
                         "one line per fault, none for the attempts that followed")

    def test_each_server_fault_shows_our_page_with_its_reason_and_heals_by_itself(self):
        self.faults["/"] = "502"
        shell = self.start()
        wid = shell.window_id()
        self.meet(shell, wid, "/", "502", "the server answered 502")
        self.meet(shell, wid, "/fault-503", "503", "the server answered 503")
        self.meet(shell, wid, "/fault-500", "500-json", "the server answered 500")
        self.meet(shell, wid, "/fault-reset", "reset", "connection cut off: Error receiving data: Connection reset by peer")
        self.meet(shell, wid, "/fault-stall", "stall", "no answer within 6 s")
        downloads = os.path.join(self.env["HOME"], "Downloads")
        self.assertEqual(os.listdir(downloads) if os.path.isdir(downloads) else [], [],
                         "a failing server's answer became a download")
        self.assertTrue(shell.alive())


class WebProcessDeathTest(ShellTestCase):
    def kill_web_process(self, shell, killed):
        pids = wait_until(lambda: web_processes(shell.pid) - killed, 30,
                          "a web process of the shell")
        for p in pids:
            os.kill(p, signal.SIGKILL)
        killed |= pids

    def test_first_death_reloads_second_shows_our_page_and_reload_works(self):
        shell = self.start()
        self.records.report("marker")
        wid = shell.window_id()
        killed = set()
        self.kill_web_process(shell, killed)
        self.records.wait_for(lambda r: len(loads(r)) >= 2, 30,
                              "the dashboard loaded again after its web process died")
        self.kill_web_process(shell, killed)
        button = wait_notice(self.env, wid, self.tmp, "our page after a second death")
        self.screenshot("stopped")
        self.assertEqual(len(loads(self.records)), 2, "no third load without the user")
        press(self.env, wid, button)
        self.records.wait_for(lambda r: len(loads(r)) >= 3, 30, "the dashboard loaded by Reload")
        self.assertTrue(shell.alive())

    def test_a_link_that_arrives_as_the_web_process_dies_still_reaches_its_page(self):
        # The link's navigation waits for the new web process; the death's reload must not
        # replace it with the page before (a link may carry a one-time token).
        shell = self.start()
        self.records.report("marker")
        shell.window_id()
        self.kill_web_process(shell, set())
        handed = run([EXE, "zelkora://x?k=1"], env=self.env)
        self.assertEqual(handed.returncode, 0, handed.stderr)
        self.records.wait_for(lambda r: "k=1" in r.hits_of("/desktop/consume"), 30,
                              "the consume page of the link sent as the web process died")
        self.assertTrue(shell.alive())


if __name__ == "__main__":
    unittest.main()
