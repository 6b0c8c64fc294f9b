"""What users expect of the window: zoom keys and Ctrl+wheel (kept across restarts), printing,
the system file chooser, and no web inspector in a variant without developer tools."""
import unittest

from harness import ShellTestCase, run, wait_until
from opener_support import real_click
from xclose import close_window
from window_support import keys, process_windows, viewport, visible_windows, wait_zoom


class ZoomTest(ShellTestCase):
    root_page = "window-actions.html"

    def test_zoom_keys_and_wheel_change_the_page_and_the_level_is_kept(self):
        shell = self.start()
        self.records.report("loaded")
        wid = shell.window_id()
        base = viewport(self)["width"]
        self.assertEqual(base, 1200)

        keys(self.env, wid, "ctrl+plus")
        wait_zoom(self, base, 1.1)
        keys(self.env, wid, "ctrl+minus", "ctrl+minus")
        wait_zoom(self, base, 0.9)
        keys(self.env, wid, "ctrl+0")
        wait_zoom(self, base, 1.0)
        # Ctrl and the wheel (button 4 scrolls up).
        run(["xdotool", "mousemove", "--window", wid, "300", "300", "keydown", "ctrl",
             "click", "4", "keyup", "ctrl"], env=self.env)
        wait_zoom(self, base, 1.1)
        keys(self.env, wid, "ctrl+plus")
        wait_zoom(self, base, 1.25)

        shell.close_window()
        self.assertEqual(shell.wait_exit(), 0)
        again = self.start()
        self.records.wait_for(
            lambda r: len([x for x in r.reports if x.get("kind") == "loaded"]) >= 2, 30,
            "the dashboard after the restart")
        again.window_id()
        wait_zoom(self, base, 1.25)


class PrintTest(ShellTestCase):
    root_page = "window-actions.html"

    def close_print_dialog(self, shell):
        dialog = wait_until(lambda: visible_windows(self.env, shell.pid, "^Print$"), 60,
                            "the system print dialog")[0]
        self.screenshot("print-dialog")
        close_window(dialog)
        wait_until(lambda: not visible_windows(self.env, shell.pid, "^Print$"), 30,
                   "the print dialog to close")

    def test_ctrl_p_and_window_print_open_the_print_dialog(self):
        shell = self.start()
        self.records.report("loaded")
        wid = shell.window_id()
        keys(self.env, wid, "ctrl+p")
        self.close_print_dialog(shell)
        self.server.command({"do": "print"})
        self.close_print_dialog(shell)
        self.assertTrue(shell.alive())


class FileChooserTest(ShellTestCase):
    root_page = "window-actions.html"

    def test_a_file_input_opens_the_system_file_chooser(self):
        shell = self.start()
        self.records.report("loaded")
        wid = shell.window_id()
        self.server.command({"do": "rect", "id": "file", "token": "file"})
        rect = self.records.wait_for(
            lambda r: next((x for x in r.reports if x.get("token") == "file"), None), 30,
            "where the file input is")
        real_click(self.env, wid, rect, rect["dpr"])
        chooser = wait_until(
            lambda: [w for w in visible_windows(self.env, shell.pid, ".") if w != wid], 30,
            "a file chooser window beside the dashboard")[0]
        self.screenshot("file-chooser")
        close_window(chooser)
        wait_until(lambda: visible_windows(self.env, shell.pid, ".") == [wid], 30,
                   "the file chooser to close")
        self.assertTrue(shell.alive())


class InspectorTest(ShellTestCase):
    root_page = "window-actions.html"

    def test_inspector_keys_open_nothing_without_developer_tools(self):
        shell = self.start()
        self.records.report("loaded")
        wid = shell.window_id()
        base = viewport(self)["width"]
        keys(self.env, wid, "F12", "ctrl+shift+i", "ctrl+plus")
        # The keys are handled in order: once the zoom shows, F12 and Ctrl+Shift+I were too.
        wait_zoom(self, base, 1.1)
        self.assertEqual(process_windows(self.env, shell.pid), [wid],
                         "no inspector window, nothing but the dashboard window")


if __name__ == "__main__":
    unittest.main()
