"""Navigation policy of the dashboard window: outside pages go to the default browser, the
dashboard's start pages too, inside pages load, outside frames load in place, new-window
requests never make a second window, redirects to outside pages are caught. Whatever goes to
the browser is decided before the shell sends anything: the test server never sees it."""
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

    def assert_handed_over_unsent(self, url, path):
        """`url` went to the browser, the window kept its page, and the shell itself never
        requested `path` (the server records every request, whatever its method)."""
        self.assertEqual(self.wait_opened(1), [url])
        # Answered after the attempt: anything the shell sent for it has arrived by now.
        self.assert_still_on_nav_page()
        self.assertEqual(self.records.hits_of(path), [], f"the shell itself requested {path}")
        self.assertEqual(self.opened(), [url], "handed to the browser once")

    # ---- the cases ----

    def test_real_click_on_outside_link_opens_it_outside_and_the_page_stays(self):
        self.real_click("outside")
        self.assert_handed_over_unsent(OUTSIDE + "/outside%20page.html?q=a%20b#frag",
                                       "/outside%20page.html")

    def test_real_click_on_desktop_start_of_own_host_opens_it_outside(self):
        self.real_click("start")
        self.assert_handed_over_unsent(ORIGIN + "/desktop/start?x=1", "/desktop/start")

    def test_desktop_start_by_form_post_goes_to_the_browser_without_its_body(self):
        # The browser gets the form's URL; the body (a one-time token) is sent nowhere.
        self.do({"do": "click", "id": "start-post"})
        self.assert_handed_over_unsent(ORIGIN + "/desktop/start?via=post", "/desktop/start")

    def test_outside_form_get_goes_to_the_browser_with_its_fields(self):
        self.do({"do": "click", "id": "outside-get"})
        self.assert_handed_over_unsent(OUTSIDE + "/outside%20page.html?a=1+2",
                                       "/outside%20page.html")

    def test_outside_form_post_is_sent_nowhere(self):
        self.do({"do": "click", "id": "outside-post"})
        self.assert_handed_over_unsent(OUTSIDE + "/outside%20page.html?via=post",
                                       "/outside%20page.html")

    def test_script_navigation_to_desktop_start_is_not_sent(self):
        self.do({"do": "go", "url": ORIGIN + "/desktop/start?token=once#f"})
        self.assert_handed_over_unsent(ORIGIN + "/desktop/start?token=once#f", "/desktop/start")

    def test_start_path_spelt_with_escapes_is_not_sent(self):
        target = ORIGIN + "/desktop/%73tart?token=once"
        self.do({"do": "go", "url": target})
        self.assert_handed_over_unsent(target, "/desktop/start")
        self.assertEqual(self.records.hits_of("/desktop/%73tart"), [])

    def test_outside_link_to_a_server_that_does_not_answer_still_goes_to_the_browser(self):
        # A port that was just free: the connection is refused and the engine gets no
        # response to decide on.
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        target = f"https://127.0.0.1:{port}/down%20site?d=1#top"
        self.ask({"do": "href", "id": "unreachable", "url": target}, "href-set")
        self.real_click("unreachable")
        self.assert_handed_over_unsent(target, "/down%20site")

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
        self.assert_handed_over_unsent(OUTSIDE + "/outside%20page.html?via=open#f",
                                       "/outside%20page.html")
        self.assertEqual(self.visible_windows(), 1)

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
        self.assert_handed_over_unsent(target, "/outside%20page.html")
        self.assertEqual(self.records.hits_of("/leave-by-redirect"), [""])

    def test_each_redirect_hop_is_decided_before_it_is_requested(self):
        # inside -> inside -> the dashboard's start page: the first two load, the third is
        # handed over unsent.
        self.server.redirect("/leave-by-redirect", ORIGIN + "/second-hop?n=2")
        self.server.redirect("/second-hop", ORIGIN + "/desktop/start?r=1")
        self.do({"do": "click", "id": "redirect"})
        self.assert_handed_over_unsent(ORIGIN + "/desktop/start?r=1", "/desktop/start")
        self.assertEqual(self.records.hits_of("/second-hop"), ["n=2"])


if __name__ == "__main__":
    unittest.main()
