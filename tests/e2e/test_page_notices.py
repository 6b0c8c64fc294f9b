"""The window's own pages when the dashboard cannot be shown: a failed load (server down, a
certificate that is not trusted) and a web process that keeps dying."""
import os
import signal
import subprocess
import unittest

from dashboard_server import DashboardServer
from harness import CERT, KEY, ORIGIN, PORT, ShellTestCase, run, wait_until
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


if __name__ == "__main__":
    unittest.main()
