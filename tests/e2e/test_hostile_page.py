"""What a hostile dashboard page (and a cross-origin frame inside it) must not be able to do to
the shell: freeze or swell it with huge bridge calls, open the browser without end, reach the
dashboard's start pages by spelling them differently, or navigate without the guard."""
import os
import shutil

from harness import EXE, ORIGIN, PORT, ShellTestCase, run, wait_until
from notice_support import wait_notice

OUTSIDE = f"https://127.0.0.1:{PORT}"
LIMIT = "is larger than the limit of 4 MiB"


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError(f"no VmRSS for {pid}")


class FloodTest(ShellTestCase):
    root_page = "flood.html"

    def test_huge_calls_are_refused_unread_and_the_bridge_answers_at_once(self):
        shell = self.start()
        self.records.report("flood-ready")
        before = rss_kib(shell.pid)
        mib = 64
        self.server.command({"do": "flood", "mib": mib})
        page = self.records.report("flood", timeout=60)
        after = rss_kib(shell.pid)
        self.assertEqual(page["scheme"], {"status": 400, "body": "the request body " + LIMIT})
        self.assertEqual(page["posted"], "posted")
        self.assertEqual(page["after"], {"ok": False,
                                         "value": "Command plugin:window|title not allowed by ACL"})
        frame = self.records.report("flood-frame", timeout=60)
        self.assertEqual(frame["scheme"], {"status": 400, "body": "the request body " + LIMIT})
        self.assertTrue(shell.alive(), f"the shell ended: {shell.stderr()!r}")
        self.assertNotIn("CRITICAL", shell.stderr())
        # The engine itself hands over each call in buffers of its own (the message as a
        # script value of the application's process, until its collector runs); the shell
        # reads no further than the limit. Reading and parsing the calls whole took nine
        # times what was sent; refused unread, the growth measured 1.6 times alone and up to
        # 2.1 times on a busy machine (the collector runs later there).
        sent_kib = 2 * mib * 1024
        self.assertLess(after - before, 4 * sent_kib,
                        f"RSS grew from {before} KiB to {after} KiB for {sent_kib} KiB sent")


class OpeningLimitTest(ShellTestCase):
    root_page = "nav.html"

    def test_a_page_opens_a_few_outside_pages_without_the_user_and_a_click_still_opens(self):
        shell = self.start()
        self.records.wait_for(lambda r: r.reports_of("loaded"), 30, "the navigation page loaded")
        wid = shell.window_id()
        # Twenty script navigations to outside pages, as fast as the page can.
        for i in range(20):
            self.server.command({"do": "go", "url": f"{OUTSIDE}/outside%20page.html?n={i}"})
        wait_until(lambda: self.server.commands.empty(), 30, "the page took every command")
        wait_until(lambda: "without the user" in shell.stderr(), 30,
                   "the line about refused openings")
        # The page is asked where it is after the attempts: anything it started was decided.
        # (A command that the page took while one of its navigations was being cancelled can
        # be lost with the page's request: it is asked again.)
        def answered():
            if not self.server.commands.empty():
                return None
            if self.records.reports_of("where"):
                return True
            self.server.command({"do": "where", "token": 1})
            return None
        wait_until(answered, 30, "the page's answer where it is", interval=2)
        self.assertEqual(self.records.reports_of("where")[0]["url"], ORIGIN + "/")
        self.assertEqual(len(self.opened()), 3, self.opened())
        self.assertEqual(shell.stderr().count("without the user"), 1, shell.stderr())
        # A user's click is never limited.
        self.server.command({"do": "rect", "id": "outside", "token": 2})
        rect = self.records.wait_for(lambda r: r.reports_of("rect"), 30, "the link's place")[0]
        run(["xdotool", "mousemove", "--window", wid, str(int(rect["x"] * rect["dpr"])),
             str(int(rect["y"] * rect["dpr"])), "click", "1"], env=self.env)
        self.wait_opened(4)
        self.assertEqual(self.opened()[3], OUTSIDE + "/outside%20page.html?q=a%20b#frag")
        self.assertEqual(self.records.hits_of("/outside%20page.html"), [],
                         "the shell itself requested an outside page")


class UnguardedTest(ShellTestCase):
    """A navigation guard module that the engine cannot load."""

    def test_navigations_are_refused_and_the_notice_says_why(self):
        bin_dir = os.path.join(self.tmp, "bin")
        os.makedirs(os.path.join(bin_dir, "web-extensions"))
        exe = os.path.join(bin_dir, os.path.basename(EXE))
        shutil.copy2(EXE, exe)
        shutil.copy2(os.path.join(os.path.dirname(EXE), "zelkora-merchant-gui.so"), bin_dir)
        with open(os.path.join(bin_dir, "web-extensions",
                               "zelkora-merchant-navigation-guard.so"), "wb") as f:
            f.write(b"not a module")
        shell = self.start(exe=exe)
        wait_until(lambda: "the navigation guard is not running" in shell.stderr(), 60,
                   "the line saying the dashboard was not loaded without the guard")
        wid = shell.window_id()
        wait_notice(self.env, wid, self.tmp, "the notice page in place of the dashboard")
        self.assertEqual(self.records.hits_of("/"), [], "the dashboard was requested unguarded")
        self.assertTrue(shell.alive(), shell.stderr())
