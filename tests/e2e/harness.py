"""End-to-end harness: runs the real shell binary against the local test dashboard.

Every test gets its own HOME and XDG folders, so profiles, runtime sockets and scheme
registrations never leak between tests or into the machine's user. Waits are for conditions,
bounded, and fail with a message that names what did not happen.
"""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from dashboard_server import DashboardServer
from xclose import close_window

BUILD = os.environ.get("ZK_BUILD_DIR", "")
EXE = os.environ.get("ZK_SHELL_EXE", os.path.join(BUILD, "bin", "zelkora-merchant-test"))
CERT = os.environ.get("ZK_E2E_CERT", "")
KEY = os.environ.get("ZK_E2E_KEY", "")
PORT = int(os.environ.get("ZK_E2E_PORT", "47443"))
ARTIFACTS = os.environ.get("ZK_E2E_ARTIFACTS", os.path.join(BUILD, "e2e-artifacts"))
ORIGIN = f"https://localhost:{PORT}"
TITLE = "Zelkora Merchant"


def wait_until(predicate, timeout, what, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        result = predicate()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


def user_env(home, runtime):
    """The environment of a desktop user of its own: a new home with its XDG folders and a
    private runtime folder (both made here), the system's data folders."""
    for d in (home, runtime):
        os.makedirs(d, mode=0o700)
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_RUNTIME_DIR": runtime,
        "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
        "NO_AT_BRIDGE": "1",
    })
    return env


def run(cmd, env=None, timeout=20, check=True):
    return subprocess.run(cmd, env=env, timeout=timeout, check=check, capture_output=True, text=True)


class Shell:
    """One run of the shell binary in the test's isolated folders."""

    def __init__(self, env, args=(), exe=EXE):
        self.stderr_path = os.path.join(env["HOME"], f"stderr-{time.monotonic_ns()}.txt")
        self.stderr_file = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([exe, *args], env=env, stdout=subprocess.DEVNULL,
                                     stderr=self.stderr_file, stdin=subprocess.DEVNULL)
        self.env = env

    @property
    def pid(self):
        return self.proc.pid

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def wait_exit(self, timeout=20):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the shell (pid {self.pid}) did not exit within {timeout}s; "
                                 f"stderr: {self.stderr()!r}")

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        if self.alive():
            self.proc.kill()
            self.proc.wait(10)
        self.stderr_file.close()

    def window_id(self, timeout=30):
        """The X id of this process's visible top-level window."""
        def find():
            out = run(["xdotool", "search", "--onlyvisible", "--pid", str(self.pid), "--name", TITLE],
                      env=self.env, check=False).stdout.split()
            return out[0] if out else None
        if not self.alive():
            raise AssertionError(f"the shell exited early: {self.stderr()!r}")
        try:
            return wait_until(find, timeout, f"a visible window titled {TITLE!r} of pid {self.pid}")
        except AssertionError as e:
            state = "running" if self.alive() else "exited"
            raise AssertionError(f"{e}; the shell is {state}, its stderr: {self.stderr()!r}") from None

    def close_window(self):
        """Asks the window to close, as the window manager's close button does."""
        close_window(self.window_id())


class WindowManager:
    """An xfwm4 on the test's display (in a D-Bus session of its own), so that minimizing,
    restoring and focus are real and observable; without one they do nothing under Xvfb."""

    def __init__(self, env):
        self.env = env
        self.proc = subprocess.Popen(["dbus-run-session", "--", "xfwm4", "--compositor=off", "--replace"],
                                     env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     stdin=subprocess.DEVNULL, start_new_session=True)
        wait_until(self._managing, 30, "xfwm4 managing the test display")

    def _managing(self):
        if self.proc.poll() is not None:
            raise AssertionError(f"xfwm4 ended with status {self.proc.returncode}")
        root = run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env, check=False).stdout
        if "window id #" not in root:
            return False
        check = root.split("#", 1)[1].strip()
        name = run(["xprop", "-id", check, "_NET_WM_NAME"], env=self.env, check=False).stdout
        return "Xfwm4" in name

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(10)


def window_state(env, wid):
    """(ICCCM WM_STATE, set of _NET_WM_STATE atoms) of an X window."""
    out = run(["xprop", "-id", str(wid), "WM_STATE", "_NET_WM_STATE"], env=env, check=False).stdout
    wm_state = None
    for line in out.splitlines():
        line = line.strip()
        if line.startswith("window state:"):
            wm_state = line.split(":", 1)[1].strip()
    net = set()
    for line in out.splitlines():
        if line.startswith("_NET_WM_STATE(ATOM) ="):
            net = {a.strip() for a in line.split("=", 1)[1].split(",") if a.strip()}
    return wm_state, net


def active_window(env):
    out = run(["xdotool", "getactivewindow"], env=env, check=False).stdout.strip()
    return out or None


class ShellTestCase(unittest.TestCase):
    """Starts the test dashboard and gives each test isolated folders."""

    root_page = "index.html"

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zk-e2e-")
        self.env = user_env(os.path.join(self.tmp, "home"), os.path.join(self.tmp, "run"))
        self._install_recording_browser()
        self.server = DashboardServer(PORT, CERT, KEY)
        self.server.handler.root_page = self.root_page
        self.server.__enter__()
        self.records = self.server.records
        self.shells = []

    def _install_recording_browser(self):
        """Registers, in the test's own XDG folders, a default handler for http, https, mailto
        and tel that records each target it is given, one per line, instead of opening it."""
        self.opened_file = os.path.join(self.tmp, "opened.txt")
        recorder = os.path.join(self.tmp, "record-open")
        with open(recorder, "w") as f:
            f.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + self.opened_file + "\n")
        os.chmod(recorder, 0o755)
        apps = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        os.makedirs(apps, exist_ok=True)
        schemes = ("http", "https", "mailto", "tel")
        with open(os.path.join(apps, "zk-recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\n"
                    f"Exec={recorder} %u\n"
                    "MimeType=" + "".join(f"x-scheme-handler/{s};" for s in schemes) + "\n")
        os.makedirs(self.env["XDG_CONFIG_HOME"], exist_ok=True)
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for s in schemes:
                f.write(f"x-scheme-handler/{s}=zk-recorder.desktop\n")

    def opened(self):
        """What the recording default handler was given so far, in order."""
        try:
            with open(self.opened_file) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_opened(self, count, timeout=30):
        """Waits until the recording handler has been given `count` targets."""
        return wait_until(lambda: len(self.opened()) >= count and self.opened(), timeout,
                          f"{count} target(s) opened in the default browser (got {self.opened()})")

    def start_window_manager(self):
        wm = WindowManager(self.env)
        self.addCleanup(wm.stop)
        return wm

    def tearDown(self):
        for s in self.shells:
            s.stop()
        self.server.__exit__(None, None, None)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self, *args, exe=EXE):
        shell = Shell(self.env, args, exe)
        self.shells.append(shell)
        return shell

    def screenshot(self, name):
        os.makedirs(ARTIFACTS, exist_ok=True)
        path = os.path.join(ARTIFACTS, f"{self.id().split('.')[-1]}-{name}.png")
        run(["import", "-window", "root", path], env=self.env, check=False)
        return path
