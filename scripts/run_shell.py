"""Opens the shell for a person, or, headless, long enough to take screenshots.

With --demo it serves demo/site over local HTTPS (the demo build trusts that server's
certificate), opens the demo build on it, and then hands the running window a deep link from
a second launch, as a browser would.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from dashboard_server import DashboardServer  # noqa: E402
from harness import wait_until  # noqa: E402

DEMO_PORT = 47500
DEEP_LINK = "zelkora://demo/welcome?from=run-script"


def screenshot(name):
    os.makedirs(os.path.join(ROOT, "out"), exist_ok=True)
    path = os.path.join(ROOT, "out", name)
    subprocess.run(["import", "-window", "root", path], check=False)
    print(f"screenshot: {path}")


def window_shown(pid):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name",
                          "Zelkora Merchant"], capture_output=True, text=True).stdout.split()
    return out[0] if out else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--demo", action="store_true")
    parser.add_argument("--headless", action="store_true")
    args = parser.parse_args()
    bin_dir = os.path.join(ROOT, args.build, "bin")
    env = dict(os.environ)
    if args.headless:
        # A throwaway profile: a headless run leaves nothing in the user's folders.
        home = tempfile.mkdtemp(prefix="zelkora-run-")
        runtime = os.path.join(home, "run")
        os.makedirs(runtime, mode=0o700)
        env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_RUNTIME_DIR=runtime)

    if not args.demo:
        shell = subprocess.Popen([os.path.join(bin_dir, "zelkora-merchant")], env=env)
        if args.headless:
            wait_until(lambda: window_shown(shell.pid), 60, "the shell's window")
            # The dashboard is remote: give the engine a moment to show what it loaded.
            time.sleep(5)
            screenshot("zelkora-merchant.png")
            shell.terminate()
        return shell.wait()

    cert = os.path.join(ROOT, args.build, "demo", "demo-cert.pem")
    key = os.path.join(ROOT, args.build, "demo", "demo-key.pem")
    with DashboardServer(DEMO_PORT, cert, key, site=os.path.join(ROOT, "demo", "site")) as server:
        exe = os.path.join(bin_dir, "zelkora-merchant-demo")
        shell = subprocess.Popen([exe], env=env)
        server.records.wait_for(
            lambda r: any(x.get("page") == "index" for x in r.reports_of("painted")), 60,
            "the demo dashboard to be shown")
        if args.headless:
            screenshot("demo-dashboard.png")
        # A second launch with a deep link, as the desktop starts it for a clicked link.
        second = subprocess.run([exe, DEEP_LINK], env=env, timeout=30)
        print(f"second launch with {DEEP_LINK} exited with {second.returncode}")
        server.records.wait_for(
            lambda r: any(x.get("page") == "consume" for x in r.reports_of("painted")), 60,
            "the deep link to be consumed")
        if args.headless:
            screenshot("demo-deep-link.png")
            shell.terminate()
        return shell.wait()


if __name__ == "__main__":
    sys.exit(main())
