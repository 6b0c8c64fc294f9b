"""Helpers for the opener's end-to-end tests: the opener test variant's executable and real
pointer clicks on elements whose positions the page reported."""
import os

from harness import BUILD, PORT, run

# The test variant whose capability grants the opener's default set to the local pages.
OPENER_EXE = os.environ.get("ZK_OPENER_SHELL_EXE",
                            os.path.join(BUILD, "bin", "zelkora-merchant-opener-test"))
OUTSIDE = f"https://127.0.0.1:{PORT}"
ACL_REFUSAL = "Command plugin:opener|open_url not allowed by ACL"


def real_click(env, window_id, point, dpr=1, button=1, keys=()):
    """Clicks at `point` (CSS pixels in the page) with the X pointer, holding `keys` (xdotool
    key names) down during the click, as a user does."""
    x, y = int(point["x"] * dpr), int(point["y"] * dpr)
    cmd = ["xdotool", "mousemove", "--window", window_id, str(x), str(y)]
    for k in keys:
        cmd += ["keydown", k]
    cmd += ["click", str(button)]
    for k in reversed(keys):
        cmd += ["keyup", k]
    run(cmd, env=env)
