"""The window's place kept in the profile, with a window manager: moved and resized, it
reopens so; maximized, it reopens maximized and restores to its normal size; minimized, it
never reopens so; a place outside every monitor reopens on screen; a state file that is not
ours is ignored with one line."""
import json
import os
import unittest

from harness import ShellTestCase, run, wait_until, window_state
from xclose import close_window
from xwm import set_maximized

SCREEN = (1920, 1200)  # the test display (tests/e2e/CMakeLists.txt)
MAXIMIZED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}


class WindowStateTest(ShellTestCase):
    def state_file(self):
        return os.path.join(self.env["XDG_DATA_HOME"], "com.zelkora.merchant-test",
                            "window-state.json")

    def write_state(self, text):
        os.makedirs(os.path.dirname(self.state_file()), exist_ok=True)
        with open(self.state_file(), "w") as f:
            f.write(text)

    def saved(self):
        try:
            with open(self.state_file()) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def wait_saved(self, check, what):
        return wait_until(lambda: (s := self.saved()) is not None and check(s) and s, 30,
                          f"the window state file {what} (it holds {self.saved()})")

    def geometry(self, wid):
        """(x, y, width, height) of the window's client area on the screen."""
        out = run(["xdotool", "getwindowgeometry", "--shell", wid], env=self.env).stdout
        values = dict(line.split("=", 1) for line in out.split())
        return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def wait_geometry(self, wid, check, what):
        return wait_until(lambda: check(g := self.geometry(wid)) and g, 30,
                          f"{what} (the window is at {self.geometry(wid)})")

    def wait_maximized(self, wid, maximized):
        wait_until(lambda: (MAXIMIZED <= window_state(self.env, wid)[1]) == maximized, 30,
                   f"the window {'maximized' if maximized else 'restored'} "
                   f"(state {window_state(self.env, wid)})")

    def close(self, shell):
        shell.close_window()
        self.assertEqual(shell.wait_exit(), 0)

    def test_place_size_and_maximized_state_are_kept_where_sound(self):
        self.start_window_manager()
        # Garbage in the state file: the first start's size, and one line that says why.
        self.write_state("\x00garbage{")
        first = self.start()
        wid = first.window_id()
        self.wait_geometry(wid, lambda g: g[2:] == (1200, 800), "the first start's 1200 x 800")
        self.assertEqual(first.stderr().count("window state ignored"), 1, first.stderr())
        self.assertIn(f"window state ignored ({self.state_file()}): not JSON\n", first.stderr())

        run(["xdotool", "windowsize", wid, "1000", "700"], env=self.env)
        run(["xdotool", "windowmove", wid, "150", "120"], env=self.env)
        moved = self.wait_geometry(wid, lambda g: g[2:] == (1000, 700) and g[:2] != (0, 0),
                                   "the window moved and resized to 1000 x 700")
        # Kept shortly after the move, before the window closes.
        self.wait_saved(lambda s: (s["width"], s["height"], s["maximized"]) == (1000, 700, False),
                        "holding 1000 x 700")
        self.close(first)

        # Reopens where it was; maximized, and minimized on top of that, before it closes.
        second = self.start()
        wid = second.window_id()
        self.wait_geometry(wid, lambda g: g == moved, f"the window back at {moved}")
        set_maximized(wid, True)
        self.wait_maximized(wid, True)
        self.wait_saved(lambda s: s["maximized"], "saying maximized")
        run(["xdotool", "windowminimize", "--sync", wid], env=self.env)
        wait_until(lambda: window_state(self.env, wid)[0] == "Iconic", 30, "the window minimized")
        close_window(wid)  # minimized, it is no longer found among the visible windows
        self.assertEqual(second.wait_exit(), 0)
        state = self.saved()
        self.assertEqual((state["width"], state["height"], state["maximized"]), (1000, 700, True),
                         "the normal size is kept, not the maximized one, and not minimized")

        # Opens maximized, not minimized; restored, it has its normal size.
        third = self.start()
        wid = third.window_id()
        self.wait_maximized(wid, True)
        self.assertEqual(window_state(self.env, wid)[0], "Normal")
        set_maximized(wid, False)
        self.wait_maximized(wid, False)
        self.wait_geometry(wid, lambda g: g[2:] == (1000, 700), "the normal size after restoring")
        self.close(third)
        self.assertFalse(self.saved()["maximized"])

        # A place on a monitor that is gone: on screen, title bar and all.
        self.write_state(json.dumps({"format": 1, "window": "main", "width": 1000, "height": 700,
                                     "x": 5000, "y": 4000, "maximized": False,
                                     "monitor": "gone"}))
        fourth = self.start()
        wid = fourth.window_id()
        x, y, width, height = self.wait_geometry(wid, lambda g: g[2:] == (1000, 700),
                                                 "the kept size")
        self.assertTrue(0 <= x and x + width <= SCREEN[0] and 0 < y and y + height <= SCREEN[1],
                        f"the window on the screen: {(x, y, width, height)}")
        self.assertNotIn("window state ignored", fourth.stderr())
        self.close(fourth)


if __name__ == "__main__":
    unittest.main()
