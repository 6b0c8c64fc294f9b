"""Permissions: the dashboard's notification request asks the user once (the answer kept in
the profile); granted notifications reach the desktop's notification service; everything
else is refused without a prompt."""
import unittest

from desktop_support import FakeDesktop
from harness import ShellTestCase, wait_until
from opener_support import real_click
from window_support import keys, visible_windows


class PermissionsTestCase(ShellTestCase):
    root_page = "permissions.html"

    def setUp(self):
        super().setUp()
        self.desktop = FakeDesktop(self)

    def reports(self, kind):
        return self.records.reports_of(kind)

    def click(self, shell, wid, element):
        """A real pointer click: the page may ask for permissions only on a user's gesture."""
        token = f"{element}-{len(self.records.reports)}"
        self.server.command({"do": "rect", "id": element, "token": token})
        rect = self.records.wait_for(
            lambda r: next((x for x in r.reports if x.get("kind") == "rect"
                            and x.get("token") == token), None), 30, f"where {element} is")
        real_click(self.env, wid, rect, rect["dpr"])

    def answer(self, shell, key):
        dialog = wait_until(lambda: visible_windows(self.env, shell.pid, "^Notifications$"), 30,
                            "the notification permission dialog")[0]
        self.screenshot("permission-dialog")
        keys(self.env, dialog, key)

    def wait_report(self, kind, count=1):
        return self.records.wait_for(lambda r: len(r.reports_of(kind)) >= count and
                                     r.reports_of(kind)[count - 1], 30,
                                     f"report {count} of kind {kind!r}")


class AllowTest(PermissionsTestCase):
    def test_allowed_notifications_reach_the_desktop_and_a_click_brings_the_window(self):
        shell = self.start()
        self.records.report("loaded")
        wid = shell.window_id()
        self.click(shell, wid, "ask")
        self.answer(shell, "alt+a")
        self.assertEqual(self.wait_report("permission")["value"], "granted")

        self.server.command({"do": "click", "id": "notify"})
        note = self.desktop.wait_for(lambda c: c["call"] == "Notify" and
                                     c["summary"] == "Order #1042", "the page's notification")
        # Page text reaches the service as text, never as markup.
        self.assertEqual(note["body"], "Paid: &lt;b&gt;9.50&lt;/b&gt;")
        self.assertIn("default", note["actions"])
        self.desktop.invoke(note["id"], "default")
        self.wait_report("notification-clicked")

        # Other permissions are refused without asking.
        self.server.command({"do": "click", "id": "locate"})
        location = self.wait_report("location")
        self.assertFalse(location["granted"])
        self.assertEqual(location["code"], 1, "PERMISSION_DENIED")
        self.assertEqual(visible_windows(self.env, shell.pid, "^Notifications$"), [])


class BlockTest(PermissionsTestCase):
    def test_blocked_answer_is_kept_across_a_restart_and_nothing_is_shown(self):
        shell = self.start()
        wid = shell.window_id()
        self.records.report("loaded")
        self.click(shell, wid, "ask")
        self.answer(shell, "alt+b")
        self.assertEqual(self.wait_report("permission")["value"], "denied")
        shell.close_window()
        self.assertEqual(shell.wait_exit(), 0)

        again = self.start()
        self.wait_report("loaded", 2)
        wid = again.window_id()
        self.click(again, wid, "ask")
        self.assertEqual(self.wait_report("permission", 2)["value"], "denied")
        self.assertEqual(visible_windows(self.env, again.pid, "^Notifications$"), [],
                         "the kept answer is not asked again")
        self.server.command({"do": "click", "id": "notify"})
        self.wait_report("notification-error")
        self.assertEqual([c for c in self.desktop.calls() if c["call"] == "Notify"], [])


if __name__ == "__main__":
    unittest.main()
