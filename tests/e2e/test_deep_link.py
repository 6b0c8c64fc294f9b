"""Deep links on the real binary: a link given at start reaches the consume page once, a link
opened through the desktop reaches the running window, and the scheme registration follows the
running copy, without ever stopping the shell from starting."""
import configparser
import ctypes
import json
import os
import shutil
import subprocess
import time
import unittest

from harness import BUILD, EXE, ORIGIN, ShellTestCase, active_window, run, wait_until, window_state

IDENTIFIER = "com.zelkora.merchant-test"
ENTRY = IDENTIFIER + ".desktop"
PR_SET_CHILD_SUBREAPER = 36


def exec_command(executable):
    """The desktop entry command that starts `executable` with one link (for paths without
    characters that need escaping, which the tests use)."""
    return f'"{executable}" %u'


class DeepLinkTestCase(ShellTestCase):
    def gio(self, *args):
        # No session bus: gio would otherwise start one of its own that outlives the test.
        env = dict(self.env, DBUS_SESSION_BUS_ADDRESS="disabled:")
        return run(["gio", *args], env=env, check=False)

    def consume_hits(self):
        return self.records.hits_of("/desktop/consume")

    def where(self, token):
        self.server.command({"do": "where", "token": token})
        return self.records.wait_for(
            lambda r: next((x for x in r.reports_of("where") if x.get("token") == token), None),
            30, "the page answering where it is")["url"]

    def entry_path(self):
        return os.path.join(self.env["XDG_DATA_HOME"], "applications", ENTRY)

    def entry_exec(self):
        entry = configparser.ConfigParser(interpolation=None, strict=False)
        entry.optionxform = str
        entry.read(self.entry_path())
        return entry["Desktop Entry"]["Exec"]

    def default_handler(self):
        out = self.gio("mime", "x-scheme-handler/zelkora").stdout
        first_line = out.splitlines()[0] if out else ""
        return first_line.rsplit(":", 1)[-1].strip() if "Default application" in first_line else None


class ColdStartTest(DeepLinkTestCase):
    def test_link_given_at_start_reaches_the_consume_page_exactly_once(self):
        shell = self.start("zelkora://x?a=1")
        self.records.wait_for(lambda r: self.consume_hits(), 30, "a hit on /desktop/consume")
        # The consume page answers from the window, so its load is complete; one hit only.
        self.assertEqual(self.where("cold"), ORIGIN + "/desktop/consume?a=1")
        self.assertEqual(self.consume_hits(), ["a=1"])
        self.assertTrue(shell.alive())


class RunningInstanceTest(DeepLinkTestCase):
    def setUp(self):
        super().setUp()
        # Processes that `gio open` starts are orphaned at once (GLib spawns through an
        # intermediate process); as a subreaper this test process becomes their parent and can
        # read their exit status.
        libc = ctypes.CDLL(None, use_errno=True)
        self.assertEqual(libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0)
        self.addCleanup(libc.prctl, PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0)

    def reap_launched(self, timeout=60):
        """Waits for a shell process that the desktop started (and that is not one of this
        test's own) to end; its exit status. It may be a zombie already, which keeps its name
        but not its command line."""
        known = {s.pid for s in self.shells}
        # The process keeps the executable's name (at most 15 characters in /proc).
        names = {os.path.basename(EXE)[:15]}

        def ended():
            for name in os.listdir("/proc"):
                if not name.isdigit() or int(name) in known:
                    continue
                try:
                    with open(f"/proc/{name}/stat") as f:
                        stat = f.read()
                except OSError:
                    continue
                this_comm = stat[stat.index("(") + 1:stat.rindex(")")]
                ppid = int(stat.rsplit(")", 1)[1].split()[1])
                if ppid != os.getpid() or this_comm not in names:
                    continue
                done, status = os.waitpid(int(name), os.WNOHANG)
                if done:
                    return (os.waitstatus_to_exitcode(status),)
            return None
        return wait_until(ended, timeout, "the shell process started by the desktop ending")[0]

    def hand_offs(self):
        path = os.path.join(self.env["XDG_RUNTIME_DIR"], IDENTIFIER + "-handoffs.jsonl")
        try:
            with open(path) as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def test_link_opened_through_the_desktop_reaches_the_running_window(self):
        self.start_window_manager()
        first = self.start()
        self.records.report("marker")
        wid = first.window_id()
        wait_until(lambda: window_state(self.env, wid)[0] == "Normal", 30, "the window mapped")
        # The registration runs beside the window's start: its entry comes soon after.
        wait_until(lambda: os.path.exists(self.entry_path()), 30, "the desktop entry written")
        entry_written = os.stat(self.entry_path()).st_mtime_ns
        run(["xdotool", "windowminimize", wid], env=self.env)
        wait_until(lambda: window_state(self.env, wid)[0] == "Iconic", 30, "the window minimized")

        done = self.gio("open", "zelkora://y?b=2")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.reap_launched(), 0, "the launch started by the desktop ends with 0")
        # The desktop started the running copy's executable with the link as its one argument.
        self.assertEqual([h["args"] for h in self.hand_offs()],
                         [[os.path.realpath(EXE), "zelkora://y?b=2"]])

        self.records.wait_for(lambda r: "b=2" in self.consume_hits(), 30,
                              "the running window going to the consume page with b=2")
        self.assertEqual(self.where("running"), ORIGIN + "/desktop/consume?b=2")
        self.assertEqual(self.consume_hits(), ["b=2"])
        wait_until(lambda: window_state(self.env, wid)[0] == "Normal", 30, "the window restored")
        wait_until(lambda: active_window(self.env) == wid, 30, "the window focused")
        self.assertEqual(os.stat(self.entry_path()).st_mtime_ns, entry_written,
                         "the launch that handed over did not touch the registration")
        self.assertTrue(first.alive())


class BurstTest(DeepLinkTestCase):
    def test_links_faster_than_pages_load_are_all_consumed_once_in_order(self):
        # The dashboard answers each link with a redirect, as a login callback does: a link
        # counts as answered by its own load, whatever address that load ends on.
        def redirect(handler):
            query = handler.path.split("?", 1)[1]
            handler._send(302, "", headers={"Location": "/consume.html?" + query})
        self.server.route("/desktop/consume", redirect)
        first = self.start()
        self.records.report("marker")
        first.window_id()
        count = 50
        links = [f"zelkora://auth/callback?n={i}&once=t{i}" for i in range(count)]
        # Back to back: each later launch hands its link over and exits before the next starts,
        # far faster than a page loads.
        for link in links:
            done = run([EXE, link], env=self.env, timeout=30, check=False)
            self.assertEqual(done.returncode, 0, f"the launch with {link}: {done.stderr!r}")
        expected = [f"n={i}&once=t{i}" for i in range(count)]
        self.records.wait_for(lambda r: len(self.consume_hits()) >= count, 120,
                              f"{count} hits on /desktop/consume")
        self.assertEqual(self.consume_hits(), expected)
        # The last one is the page the window ends on, and nothing came after it.
        self.assertEqual(self.where("burst"), ORIGIN + "/consume.html?" + expected[-1])
        self.assertEqual(len(self.consume_hits()), count)
        self.assertNotIn("deep link was dropped", first.stderr())
        self.assertTrue(first.alive())


class RegistrationTest(DeepLinkTestCase):
    def copy_of_the_shell(self):
        """The shell binary and its GUI modules copied to another folder (a path with a space)."""
        folder = os.path.join(self.tmp, "other copy")
        os.mkdir(folder)
        exe = os.path.join(folder, os.path.basename(EXE))
        shutil.copy2(EXE, exe)
        shutil.copy2(os.path.join(os.path.dirname(EXE), "zelkora-merchant-gui.so"), folder)
        shutil.copytree(os.path.join(os.path.dirname(EXE), "web-extensions"),
                        os.path.join(folder, "web-extensions"))
        return exe

    def test_registration_names_the_running_copy_and_follows_a_moved_copy(self):
        first = self.start()
        self.records.report("marker")
        wait_until(lambda: self.default_handler() == ENTRY, 30,
                   f"gio naming {ENTRY} the handler of zelkora links")
        first_exe = os.path.realpath(EXE)
        self.assertEqual(self.entry_exec(), exec_command(first_exe))
        first.close_window()
        self.assertEqual(first.wait_exit(), 0)

        other_exe = self.copy_of_the_shell()
        other = self.start(exe=other_exe)
        other.window_id()
        wait_until(lambda: self.entry_exec() == exec_command(other_exe), 30,
                   "the entry rewritten for the copy started from another path")
        self.assertEqual(self.default_handler(), ENTRY)
        # What is_registered compares: our entry is the default and its command is that of the
        # running executable. For the first copy that no longer holds.
        self.assertNotEqual(self.entry_exec(), exec_command(first_exe))

        # And the desktop now starts the copy: its link reaches the running copy.
        done = self.gio("open", "zelkora://z?c=3")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.records.wait_for(lambda r: "c=3" in self.consume_hits(), 30,
                              "the running copy going to the consume page with c=3")

    def test_unwritable_applications_folder_still_lets_the_shell_start_silently(self):
        # Running as root, permissions do not stop writes: a file where the folder should be
        # does.
        apps = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        shutil.rmtree(apps)
        with open(apps, "w") as f:
            f.write("not a folder")
        shell = self.start()
        self.records.report("marker")
        shell.window_id()
        self.assertTrue(shell.alive())
        self.assertIsNone(self.default_handler())
        # Nothing from the shell itself; the web engine's helper processes may warn about the
        # test display's missing accessibility bus, which has nothing to do with this.
        own = [line for line in shell.stderr().splitlines()
               if line.strip() and not line.startswith("** (WebKit")]
        self.assertEqual(own, [])


if __name__ == "__main__":
    unittest.main()
