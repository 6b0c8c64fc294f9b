"""The opener's link interception and page commands in the real window.

The dashboard is a remote page: the link-interception script takes `_blank` and Ctrl/Shift
link clicks, and the opener call it makes is refused, so nothing opens. The opener test
variant grants the opener's default set to the shell's local pages: there "open_url" reaches
the default handlers for the URLs its scope admits."""
import unittest

from harness import ORIGIN, ShellTestCase, wait_until
from opener_support import ACL_REFUSAL, OPENER_EXE, OUTSIDE, real_click

PLAIN_OUTSIDE = OUTSIDE + "/opener-plain-outside.html?t=2"


class LinkInterceptionTest(ShellTestCase):
    root_page = "opener-links.html"

    def setUp(self):
        super().setUp()
        self.shell = self.start()
        self.page = self.records.report("opener-page")
        self.assertEqual(self.page["url"], ORIGIN + "/")
        self.wid = self.shell.window_id()

    def click(self, element, button=1, keys=()):
        real_click(self.env, self.wid, self.page["rects"][element], self.page["dpr"], button, keys)

    def seen(self, anchor_id):
        """What the page's own listener saw of the click on `anchor_id` (after the script)."""
        return self.records.wait_for(
            lambda r: next((x for x in r.reports_of("opener-click") if x["id"] == anchor_id), None),
            30, f"the page's report of the click on #{anchor_id}")

    def assert_nothing_else_opened(self):
        """Clicks the plain outside link, which the navigation policy opens in the default
        browser; once it has arrived, it must be the only target opened, the page must be the
        one loaded at the start and the shell must still run its window."""
        self.click("plain-outside")
        self.assertEqual(self.wait_opened(1), [PLAIN_OUTSIDE])
        self.assertEqual(self.opened(), [PLAIN_OUTSIDE], "only the plain link opened anything")
        # The page still answers clicks: it is still the document in the window.
        self.click("blank-nohref")
        self.assertIs(self.seen("blank-nohref")["prevented"], False)
        self.assertEqual(len(self.records.reports_of("opener-page")), 1, "the page never reloaded")
        self.assertEqual(self.records.reports_of("opener-inside-loaded"), [],
                         "the window never left the page")
        self.assertTrue(self.shell.alive(), "the shell still runs")
        self.assertEqual(self.shell.window_id(), self.wid, "the same window stays")

    def assert_intercepted(self, anchor_id, url, **flags):
        seen = self.seen(anchor_id)
        self.assertIs(seen["trusted"], True, "a real click")
        for name, value in flags.items():
            self.assertEqual(seen[name], value, name)
        self.assertIs(seen["prevented"], True, "the script prevented the default action")
        self.assertEqual(seen["invoke"], {"ok": False, "value": ACL_REFUSAL, "args": {"url": url}})
        self.assert_nothing_else_opened()

    def assert_untouched(self, anchor_id, **flags):
        seen = self.seen(anchor_id)
        self.assertIs(seen["trusted"], True, "a real click")
        for name, value in flags.items():
            self.assertEqual(seen[name], value, name)
        self.assertIs(seen["prevented"], False, "the script left the click alone")
        self.assertNotIn("invoke", seen)

    def test_blank_outside_link_is_refused_and_opens_nothing(self):
        self.click("blank-outside")
        self.assert_intercepted("blank-outside", OUTSIDE + "/opener-blank-outside.html?t=1",
                                button=0, ctrl=False, shift=False)
        self.assertEqual(self.records.hits_of("/opener-blank-outside.html"), [])

    def test_ctrl_click_on_inside_link_is_refused_and_opens_nothing(self):
        self.click("ctrl-inside", keys=("ctrl",))
        self.assert_intercepted("ctrl-inside", ORIGIN + "/opener-inside.html?via=ctrl",
                                button=0, ctrl=True)
        self.assertEqual(self.records.hits_of("/opener-inside.html"), [])

    def test_shift_click_on_inside_link_is_refused_and_opens_nothing(self):
        self.click("shift-inside", keys=("shift",))
        self.assert_intercepted("shift-inside", ORIGIN + "/opener-inside.html?via=shift",
                                button=0, shift=True)
        self.assertEqual(self.records.hits_of("/opener-inside.html"), [])

    def test_link_inside_a_shadow_root_is_found(self):
        self.click("shadow-span")
        self.assert_intercepted("shadow-blank", OUTSIDE + "/opener-shadow-outside.html?t=3",
                                button=0)

    def test_middle_click_is_not_touched(self):
        self.click("middle-inside", button=2)
        self.assert_untouched("middle-inside", button=1)

    def test_alt_click_is_not_touched(self):
        self.click("alt-inside", keys=("alt",))
        self.assert_untouched("alt-inside", button=0, alt=True)

    def test_blank_link_without_href_is_not_touched(self):
        self.click("blank-nohref")
        self.assert_untouched("blank-nohref", button=0)

    def test_plain_outside_link_is_opened_by_the_navigation_policy(self):
        self.assert_nothing_else_opened()


class SyntheticClickTest(ShellTestCase):
    """The web engine on X11 gives pointer clicks no Meta key (the X server has no Meta
    modifier of its own), so the Meta-click is a script event; a Ctrl-click made the same way
    is intercepted, which shows that such events reach the script at all."""
    root_page = "opener-synthetic.html"

    def seen(self, anchor_id):
        return self.records.wait_for(
            lambda r: next((x for x in r.reports_of("opener-click") if x["id"] == anchor_id), None),
            30, f"the page's report of the click on #{anchor_id}")

    def test_meta_click_is_not_touched_and_ctrl_click_is(self):
        shell = self.start()
        meta = self.seen("meta-synthetic")
        self.assertEqual((meta["meta"], meta["button"], meta["prevented"]), (True, 0, False))
        self.assertNotIn("invoke", meta)
        ctrl = self.seen("ctrl-synthetic")
        self.assertEqual((ctrl["ctrl"], ctrl["prevented"]), (True, True))
        self.assertEqual(ctrl["invoke"]["value"], ACL_REFUSAL)
        self.records.report("opener-synthetic-done")
        self.assertEqual(self.records.hits_of("/opener-inside.html"), [])
        self.assertTrue(shell.alive())


class OpenerGrantedTest(ShellTestCase):
    """The opener variant: the dashboard forwards the window to a local page, which calls the
    opener's commands under the opener's default set."""
    root_page = "opener-grant.html"

    def test_open_url_follows_the_default_scope(self):
        shell = self.start(exe=OPENER_EXE)
        report = self.records.report("opener-local-results")
        self.assertEqual(report["origin"], "zkapp://localhost")
        got = [(r["cmd"].split("|")[1], r["ok"], r["value"]) for r in report["results"]]
        self.assertEqual(got, [
            ("open_url", True, None),
            ("open_url", True, None),
            ("open_url", True, None),
            ("open_url", False, "Not allowed to open url ftp://127.0.0.1/file.txt"),
            ("open_url", False, "Not allowed to open url file:///etc/hostname"),
            # The default entries accept no program; "inAppBrowser" is checked as sent.
            ("open_url", False, f"Not allowed to open url {OUTSIDE}/in-app with inAppBrowser"),
            ("open_url", False, "Not allowed to open url tel:+4930123456 with xterm"),
            # Not in the opener's default set.
            ("open_path", False, "Command plugin:opener|open_path not allowed by ACL"),
            ("reveal_item_in_dir", False, "path doesn't exist"),
            ("reveal_item_in_dir", False, "Path doesn't have a parent: /"),
        ])
        # The handlers run as processes of their own: their records may come in any order.
        self.assertEqual(sorted(self.wait_opened(3)), sorted([
            OUTSIDE + "/granted?q=a%20b#frag",
            "tel:+4930123456",
            "mailto:orders@zelkora.example?subject=Hello",
        ]))
        self.assertTrue(shell.alive())


if __name__ == "__main__":
    unittest.main()
