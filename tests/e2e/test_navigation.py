"""Navigation policy of the dashboard window: outside pages go to the default browser, the
dashboard's start pages too, inside pages load, outside frames load in place, new-window
requests never make a second window, redirects to outside pages are caught."""
import itertools
import socket
import unittest

from harness import ORIGIN, PORT, ShellTestCase, run, wait_until

OUTSIDE = f"https://127.0.0.1:{PORT}"
NAV_PAGE = ORIGIN + "/"


class NavigationTest(ShellTestCase):
    root_page = "nav.html"
    _tokens = itertools.count(1)

    def setUp(self):
        super().setUp()
        self.shell = self.start()
        self.records.wait_for(lambda r: any(x["page"] == "/" for x in r.reports_of("loaded")), 30,
                              "the navigation page loaded in the window")
        self.wid = self.shell.window_id()

    # ---- talking to the page ----

    def ask(self, command, kind):
        """Sends `command` to the top document and returns its answer of `kind`."""
        token = next(self._tokens)
        self.server.command(dict(command, token=token))
        return self.records.wait_for(
            lambda r: next((x for x in r.reports_of(kind) if x.get("token") == token), None), 30,
            f"the page's {kind!r} answer to {command}")

    def where(self):
        return self.ask({"do": "where"}, "where")["url"]

    def do(self, command):
        self.server.command(command)

    def real_click(self, element_id):
        """Clicks the element with the X pointer, as a user does."""
        rect = self.ask({"do": "rect", "id": element_id}, "rect")
        x, y = int(rect["x"] * rect["dpr"]), int(rect["y"] * rect["dpr"])
        run(["xdotool", "mousemove", "--window", self.wid, str(x), str(y), "click", "1"],
            env=self.env)

    def loaded_pages(self):
        return [x["url"] for x in self.records.reports_of("loaded") if x["top"]]

    def visible_windows(self):
        out = run(["xdotool", "search", "--onlyvisible", "--pid", str(self.shell.pid)],
                  env=self.env, check=False).stdout.split()
        return len(out)

    def assert_still_on_nav_page(self):
        # The page answers after the attempt, so it is still the document in the window.
        self.assertEqual(self.where(), NAV_PAGE)
        self.assertEqual(self.loaded_pages(), [NAV_PAGE], "no other top-level document loaded")

    # ---- the cases ----

    def test_real_click_on_outside_link_opens_it_outside_and_the_page_stays(self):
        self.real_click("outside")
        opened = self.wait_opened(1)
        self.assertEqual(opened, [OUTSIDE + "/outside%20page.html?q=a%20b#frag"])
        self.assert_still_on_nav_page()

    def test_real_click_on_desktop_start_of_own_host_opens_it_outside(self):
        self.real_click("start")
        self.assertEqual(self.wait_opened(1), [ORIGIN + "/desktop/start?x=1"])
        self.assert_still_on_nav_page()

    def test_outside_link_to_a_server_that_does_not_answer_still_goes_to_the_browser(self):
        # A port that was just free: the connection is refused and the engine gets no
        # response to decide on.
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        target = f"https://127.0.0.1:{port}/down%20site?d=1#top"
        self.ask({"do": "href", "id": "unreachable", "url": target}, "href-set")
        self.real_click("unreachable")
        self.assertEqual(self.wait_opened(1), [target])
        self.assert_still_on_nav_page()

    def test_inside_link_navigates(self):
        self.do({"do": "click", "id": "inside"})
        self.records.wait_for(lambda r: ORIGIN + "/inside.html?from=nav" in self.loaded_pages(),
                              30, "the inside page loading in the window")
        self.assertEqual(self.where(), ORIGIN + "/inside.html?from=nav")
        self.assertEqual(self.opened(), [])

    def test_outside_iframe_loads_in_place_and_opens_nothing(self):
        frame = self.records.wait_for(
            lambda r: next((x for x in r.reports_of("loaded") if not x["top"]), None), 30,
            "the outside frame reporting that it loaded")
        self.assertEqual(frame["url"], OUTSIDE + "/outside-frame.html?in=frame")
        # An outside page opened now is the first thing the browser gets: the frame gave it
        # nothing before.
        self.do({"do": "go", "url": OUTSIDE + "/outside%20page.html?marker"})
        self.assertEqual(self.wait_opened(1), [OUTSIDE + "/outside%20page.html?marker"])
        self.assert_still_on_nav_page()

    def test_window_open_to_outside_page_opens_it_outside_and_makes_no_window(self):
        self.assertEqual(self.visible_windows(), 1)
        self.real_click("open-outside")
        answer = self.records.report("opened-window")
        self.assertEqual(answer["returned"], "null", "window.open gave the page no window")
        self.assertEqual(self.wait_opened(1), [OUTSIDE + "/outside%20page.html?via=open#f"])
        self.assertEqual(self.visible_windows(), 1)
        self.assert_still_on_nav_page()

    def test_window_open_to_inside_page_navigates_this_window(self):
        self.real_click("open-inside")
        self.records.wait_for(lambda r: ORIGIN + "/inside.html?via=open" in self.loaded_pages(),
                              30, "the inside page loading in the same window")
        self.assertEqual(self.visible_windows(), 1)
        self.assertEqual(self.opened(), [])

    def test_server_redirect_from_inside_page_to_outside_page_is_caught(self):
        target = OUTSIDE + "/outside%20page.html?via=redirect"
        self.server.redirect("/leave-by-redirect", target)
        self.do({"do": "click", "id": "redirect"})
        self.assertEqual(self.wait_opened(1), [target])
        self.assertIn(("/leave-by-redirect", ""), self.records.hits)
        self.assert_still_on_nav_page()


if __name__ == "__main__":
    unittest.main()
