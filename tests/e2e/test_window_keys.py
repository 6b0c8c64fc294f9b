"""The keys people press, seen by the page: find in page (Ctrl+F, Enter, Shift+Enter,
Escape, then typing to the page), reload (F5, Ctrl+R, Ctrl+Shift+R past the cache) and the
window's history (Alt+Left, Alt+Right, the mouse's back and forward buttons)."""
import os
import unittest

from harness import ShellTestCase, run, wait_until
from window_support import keys

SITE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "site")


class KeysTest(ShellTestCase):
    def setUp(self):
        super().setUp()
        self.requests = []  # the Cache-Control header of each request for the page

        def page(handler):
            self.requests.append(handler.headers.get("Cache-Control"))
            with open(os.path.join(SITE, "keys.html"), "rb") as f:
                handler._send(200, f.read())
        self.server.route("/", page)

    def shown(self):
        return [r["url"] for r in self.records.reports_of("shown")]

    def wait_shown(self, count, url):
        wait_until(lambda: len(self.shown()) >= count, 30,
                   f"the page shown {count} times (shown: {self.shown()})")
        self.assertEqual(self.shown()[count - 1], url)

    def wait_scrolled(self, low, high, what):
        def there():
            reports = self.records.reports_of("scrolled")
            return reports and low <= reports[-1]["y"] <= high and reports[-1]
        return wait_until(there, 30, f"the page scrolled to {what} "
                          f"(last: {(self.records.reports_of('scrolled') or [None])[-1]})")

    def keys_seen(self):
        """The keys the page saw since it was loaded, in the order it saw them, and whether all
        of their reports have arrived (the page numbers them: reports may arrive out of order)."""
        reports = sorted(self.records.reports_of("key"), key=lambda r: r["n"])
        complete = [r["n"] for r in reports] == list(range(1, len(reports) + 1))
        return [r["key"] for r in reports], complete

    def letters_seen(self):
        return [k for k in self.keys_seen()[0] if len(k) == 1]

    def test_find_reload_and_history_keys(self):
        shell = self.start()
        root = self.records.report("shown")["url"]
        wid = shell.window_id()

        # Find: the first match is brought into view as the text is typed, Enter goes to the
        # next (in another case), Shift+Enter back; the letters never reach the page.
        keys(self.env, wid, "ctrl+f")
        run(["xdotool", "type", "--delay", "30", "needle"], env=self.env)
        first = self.wait_scrolled(1700, 2600, "the first needle")
        self.assertEqual(first["selection"].lower(), "needle")
        keys(self.env, wid, "Return")
        second = self.wait_scrolled(4300, 5200, "the second needle")
        self.assertEqual(second["selection"], "NEEDLE")
        keys(self.env, wid, "shift+Return")
        self.wait_scrolled(1700, 2600, "the first needle again")
        self.assertEqual(self.letters_seen(), [], "typing into the find bar reaches the page")
        # Escape closes the bar (host.gtk_backend checks the bar and where the focus goes), and
        # every key typed next reaches the page, the first one too.
        keys(self.env, wid, "Escape")
        word = "xylophone"  # its last letter only once: the page has seen it all when it sees it
        run(["xdotool", "type", "--delay", "30", word], env=self.env)
        wait_until(lambda: word[-1] in self.letters_seen() and self.keys_seen()[1], 30,
                   f"the page seeing the last letter of {word!r} and all keys before it")
        self.assertEqual("".join(self.letters_seen()), word, "keys typed after Escape were lost")

        # Reload: F5 and Ctrl+R as usual, Ctrl+Shift+R past the cache.
        self.assertEqual(len(self.requests), 1)
        for count, key, cache in ((2, "F5", None), (3, "ctrl+r", None),
                                  (4, "ctrl+shift+r", "no-cache")):
            keys(self.env, wid, key)
            self.wait_shown(count, root)
            self.assertEqual(len(self.requests), count, key)
            self.assertEqual(self.requests[-1], cache, key)

        # History: a second page, then back and forward by keys and by mouse buttons.
        second_page = root + "?page=2"
        self.server.command({"do": "go", "url": second_page})
        self.wait_shown(5, second_page)
        steps = (("key", "alt+Left", root), ("key", "alt+Right", second_page),
                 ("button", "8", root), ("button", "9", second_page))
        for count, (kind, name, url) in enumerate(steps, start=6):
            if kind == "key":
                keys(self.env, wid, name)
            else:
                run(["xdotool", "mousemove", "--window", wid, "300", "300", "click", name],
                    env=self.env)
            self.wait_shown(count, url)
        self.assertEqual(self.opened(), [], "nothing went to the browser")
        self.assertTrue(shell.alive())


if __name__ == "__main__":
    unittest.main()
