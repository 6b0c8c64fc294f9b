"""The dashboard window: first page, desktop marker, window facts, exit, start-up failures."""
import json
import os
import re
import signal
import subprocess
import unittest

from desktop_support import FakeDesktop
from harness import BUILD, ORIGIN, ShellTestCase, run, wait_until


class MarkerTest(ShellTestCase):
    root_page = "index.html"

    def test_first_document_is_origin_root_and_sees_marker_but_iframe_does_not(self):
        shell = self.start()
        marker = self.records.report("marker")
        self.assertEqual(self.records.hits[0], ("/", ""), "the first request is the origin's root")
        self.assertEqual(marker["url"], ORIGIN + "/")
        self.assertIs(marker["desktop"], True)
        self.assertEqual(marker["version"], "1.0.0")
        frame = self.records.report("frame-marker")
        self.assertEqual(frame["desktop"], "undefined")
        self.assertEqual(frame["version"], "undefined")
        self.assertEqual(frame["bridge"], "undefined", "the bridge is for the top document only")
        shell.window_id()
        self.screenshot("dashboard")


class MarkerAfterNavigationTest(ShellTestCase):
    root_page = "navigate.html"

    def test_marker_survives_reload_and_navigation(self):
        self.start()
        for kind in ("marker-first", "marker-reloaded", "marker-second-page"):
            r = self.records.report(kind)
            self.assertIs(r["desktop"], True, kind)
            self.assertEqual(r["version"], "1.0.0", kind)


class WindowFactsTest(ShellTestCase):
    def test_title_size_minimum_and_icon(self):
        shell = self.start()
        wid = shell.window_id()
        info = run(["xwininfo", "-id", wid], env=self.env).stdout
        width = int(re.search(r"Width: (\d+)", info).group(1))
        height = int(re.search(r"Height: (\d+)", info).group(1))
        self.assertEqual((width, height), (1200, 800))
        hints = run(["xprop", "-id", wid, "WM_NORMAL_HINTS"], env=self.env).stdout
        self.assertRegex(hints, r"minimum size: 880 by 600")
        name = run(["xprop", "-id", wid, "_NET_WM_NAME"], env=self.env).stdout
        self.assertIn('"Zelkora Merchant"', name)
        icon = run(["xprop", "-notype", "-id", wid, "32c", "_NET_WM_ICON"], env=self.env).stdout
        values = [int(v, 0) for v in re.findall(r"0x[0-9a-fA-F]+|\d+", icon.split("=", 1)[1])]
        self.assertEqual(values[:2], [32, 32], "a 32x32 icon")
        self.assertEqual(values[2], 0xFF3AB75C, "first pixel: opaque green 58,183,92")


class LifecycleTest(ShellTestCase):
    def test_closing_the_window_ends_the_process_with_zero(self):
        shell = self.start()
        self.records.report("marker")
        shell.close_window()
        self.assertEqual(shell.wait_exit(), 0)

    def test_unusable_profile_folder_gives_a_session_profile_said_on_stderr_and_on_screen(self):
        # The data folder is a file, so the web engine's profile folder cannot be made.
        desktop = FakeDesktop(self)
        blocker = os.path.join(self.env["HOME"], "not-a-folder")
        with open(blocker, "w") as f:
            f.write("x")
        self.env["XDG_DATA_HOME"] = blocker
        shell = self.start()
        # The user can still work: the dashboard loads, in a window of its own.
        self.records.report("marker")
        shell.window_id()
        lines = [line for line in shell.stderr().splitlines() if "profile" in line]
        self.assertEqual(len(lines), 1, shell.stderr())
        self.assertRegex(lines[0], r"^the profile folder .*not-a-folder/com\.zelkora\.merchant-test "
                                   r"cannot be created: Not a directory: this session keeps its "
                                   r"profile in a temporary folder$")
        note = desktop.wait_for(lambda c: c["call"] == "Notify", "the notice of the session profile")
        self.assertIn("Not a directory", json.dumps(note))
        # The session's profile is private, in the user's runtime folder.
        session = [n for n in os.listdir(self.env["XDG_RUNTIME_DIR"])
                   if n.startswith("zelkora-session-profile-")]
        self.assertEqual(len(session), 1)
        info = os.stat(os.path.join(self.env["XDG_RUNTIME_DIR"], session[0]))
        self.assertEqual(info.st_mode & 0o777, 0o700)
        with open(blocker) as f:
            self.assertEqual(f.read(), "x", "the file in the way is left alone")
        self.assertTrue(shell.alive())

    def test_stack_overflow_report_names_the_thread(self):
        # The main thread and the worker the host starts for the build context.
        probe = os.path.join(BUILD, "bin", "zk-stack-overflow-probe")
        for mode, thread in (([], "main"), (["worker"], "build-context")):
            with self.subTest(thread=thread):
                done = subprocess.run([probe, *mode], capture_output=True, text=True, timeout=60)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(f"thread '{thread}' has overflowed its stack\n", done.stderr)


class StorageTest(ShellTestCase):
    root_page = "storage.html"

    def _profile_holds(self, needle):
        folder = os.path.join(self.env["XDG_DATA_HOME"], "com.zelkora.merchant-test")
        def found():
            for root, _, files in os.walk(folder):
                for name in files:
                    try:
                        with open(os.path.join(root, name), "rb") as f:
                            if needle in f.read():
                                return True
                    except OSError:
                        pass
            return False
        return found

    def test_local_storage_and_cookie_survive_restart_and_kill(self):
        first = self.start()
        self.assertIsNone(self.records.report("storage")["local"])
        first.close_window()
        self.assertEqual(first.wait_exit(), 0)

        second = self.start()
        wait_until(lambda: len(self.records.reports_of("storage")) >= 2, 30, "a second storage report")
        again = self.records.reports_of("storage")[1]
        self.assertEqual(again["local"], "kept")
        self.assertIn("zk_test=kept", again["cookie"])
        # Killed without warning once the engine has written both to the profile.
        wait_until(self._profile_holds("kept".encode("utf-16-le")), 30, "local storage on disk")
        wait_until(self._profile_holds(b"zk_test"), 30, "the cookie on disk")
        second.proc.send_signal(signal.SIGKILL)
        second.wait_exit()

        self.start()
        wait_until(lambda: len(self.records.reports_of("storage")) >= 3, 30, "a third storage report")
        third = self.records.reports_of("storage")[2]
        self.assertEqual(third["local"], "kept")
        self.assertIn("zk_test=kept", third["cookie"])

    def test_a_profile_whose_files_are_all_garbage_still_starts_and_keeps_sign_ins_again(self):
        first = self.start()
        self.records.report("storage")
        wait_until(self._profile_holds("kept".encode("utf-16-le")), 30, "local storage on disk")
        first.close_window()
        self.assertEqual(first.wait_exit(), 0)
        # Every file of the profile (the engine's stores and the shell's own files) garbled.
        folder = os.path.join(self.env["XDG_DATA_HOME"], "com.zelkora.merchant-test")
        garbled = 0
        for root, _, files in os.walk(folder):
            for name in files:
                with open(os.path.join(root, name), "r+b") as f:
                    size = max(os.fstat(f.fileno()).st_size, 64)
                    f.write(bytes((i * 37 + 11) % 256 for i in range(size)))
                garbled += 1
        self.assertGreater(garbled, 0)

        # The user can still work: the dashboard loads and runs in the window.
        second = self.start()
        second.window_id()
        wait_until(lambda: len(self.records.reports_of("storage")) >= 2, 60,
                   "the dashboard's page running after the profile was garbled")
        self.assertTrue(second.alive(), second.stderr())
        # The garbled cookie store was set aside, whole, and a new one started.
        store = os.path.join(folder, "cookies.sqlite")
        self.assertIn(f"the cookie store {store} is not a database: moved aside to "
                      f"{store}.unreadable; sign-ins start afresh\n", second.stderr())
        self.assertTrue(os.path.exists(store + ".unreadable"))
        second.close_window()
        self.assertEqual(second.wait_exit(), 0)
        # And the profile works again: what the page stores now is kept.
        self.start()
        wait_until(lambda: len(self.records.reports_of("storage")) >= 3, 60, "a third storage report")
        third = self.records.reports_of("storage")[2]
        self.assertEqual(third["local"], "kept")
        self.assertIn("zk_test=kept", third["cookie"])


class LocalOriginTest(ShellTestCase):
    root_page = "local-origin.html"

    def test_every_path_of_the_local_origin_answers_the_forwarding_page(self):
        self.start()
        # Each visit to the local origin comes back to the dashboard's root through the page.
        wait_until(lambda: any(r["visited"] == 5 for r in self.records.reports_of("local-origin")),
                   60, "all five local-origin paths forwarding back to the dashboard")


if __name__ == "__main__":
    unittest.main()
