"""Finding the window's own notice page (failed load, stopped page) on the screen and pressing
its button, as a user does."""
import os
import re

from harness import run, wait_until

BUTTON = "#3ab75c"       # the notice's button
BACKGROUND = "srgb(244,246,245)"  # the notice's page background


def notice_button(env, wid, folder):
    """The centre (x, y) of the notice's button in window coordinates, or None when the window
    does not show the notice."""
    shot = os.path.join(folder, "window.png")
    if run(["import", "-window", str(wid), shot], env=env, check=False).returncode != 0:
        return None
    corner = run(["convert", shot, "-format", "%[pixel:p{4,4}]", "info:"], env=env,
                 check=False).stdout.strip()
    if corner != BACKGROUND:
        return None
    box = run(["convert", shot, "-fuzz", "2%", "-fill", "black", "+opaque", BUTTON,
               "-fill", "white", "-opaque", BUTTON, "-format", "%@", "info:"],
              env=env, check=False).stdout.strip()
    m = re.fullmatch(r"(\d+)x(\d+)\+(\d+)\+(\d+)", box)
    if not m:
        return None
    w, h, x, y = map(int, m.groups())
    if w < 20 or h < 10 or w > 600:
        return None
    return x + w // 2, y + h // 2


def wait_notice(env, wid, folder, what, timeout=30):
    return wait_until(lambda: notice_button(env, wid, folder), timeout, what, interval=0.3)


def press(env, wid, point):
    run(["xdotool", "mousemove", "--window", str(wid), str(point[0]), str(point[1]),
         "click", "1"], env=env)
