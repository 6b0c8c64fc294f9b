"""Keys and pointer for the window, and the page's own view of its viewport."""
import itertools

from harness import run, wait_until

_tokens = itertools.count(1)


def keys(env, wid, *names):
    """Types key combinations (xdotool names) into the window, as a user does."""
    run(["xdotool", "windowfocus", "--sync", str(wid), "key", "--clearmodifiers", *names], env=env)


def visible_windows(env, pid, name):
    out = run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", name],
              env=env, check=False).stdout.split()
    return out


def process_windows(env, pid):
    """Every visible top-level window of the process, named or not yet."""
    return run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=env,
               check=False).stdout.split()


def viewport(test):
    """The page's innerWidth and innerHeight (CSS pixels), as it reports them now."""
    token = next(_tokens)
    test.server.command({"do": "size", "token": token})
    return test.records.wait_for(
        lambda r: next((x for x in r.reports if x.get("kind") == "size" and x.get("token") == token),
                       None), 30, f"the page's size report {token}")


def wait_zoom(test, base_width, level):
    """Waits until the page's viewport is `base_width` seen at zoom `level`."""
    def at_level():
        width = viewport(test)["width"]
        return abs(base_width / width - level) < 0.01 and width
    return wait_until(at_level, 30, f"the page zoomed to {level}", interval=0.1)
