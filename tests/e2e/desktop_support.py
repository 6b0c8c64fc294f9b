"""A private session bus for one test, with the fake notification service and file manager
of fake_desktop.py on it."""
import json
import os
import subprocess

from harness import wait_until

FAKE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_desktop.py")
# Debian's interpreter, which has GObject introspection (python3-gi).
SYSTEM_PYTHON = "/usr/bin/python3"


class FakeDesktop:
    def __init__(self, test):
        """Starts a session bus and the fake on it; the test's environment is pointed at the
        bus, so a shell started afterwards talks to the fake."""
        tmp = test.tmp
        address = "unix:path=" + os.path.join(tmp, "session-bus")
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                     "--address=" + address],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    stdin=subprocess.DEVNULL)
        test.addCleanup(self._stop, self.bus)
        test.env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.env = test.env
        wait_until(lambda: os.path.exists(address[len("unix:path="):]), 20,
                   "the test's session bus to listen")
        self.record = os.path.join(tmp, "desktop-calls.jsonl")
        self.fake = subprocess.Popen([SYSTEM_PYTHON, FAKE, self.record], env=test.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     stdin=subprocess.DEVNULL)
        test.addCleanup(self._stop, self.fake)
        self.wait_for(lambda c: c["call"] == "ready", "the fake desktop to own its names")

    @staticmethod
    def _stop(proc):
        if proc.poll() is None:
            proc.terminate()
            proc.wait(10)

    def calls(self):
        try:
            with open(self.record) as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def wait_for(self, predicate, what, timeout=30):
        """The first recorded call that satisfies `predicate`."""
        def find():
            if self.fake.poll() is not None:
                raise AssertionError(f"the fake desktop ended with {self.fake.returncode}")
            return next((c for c in self.calls() if predicate(c)), None)
        return wait_until(find, timeout, f"{what} (calls so far: {self.calls()})")

    def invoke(self, notification_id, action):
        """Has the notification service report that the user picked `action`."""
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications",
                        "--object-path", "/org/freedesktop/Notifications",
                        "--method", "com.zelkora.TestDesktop.Invoke",
                        str(notification_id), f"'{action}'"],
                       env=self.env, check=True, capture_output=True, timeout=20)

    def forge(self, notification_id, action):
        """Sends an ActionInvoked signal from a connection that does not own the service."""
        subprocess.run(["gdbus", "emit", "--session", "--object-path",
                        "/org/freedesktop/Notifications", "--signal",
                        "org.freedesktop.Notifications.ActionInvoked",
                        str(notification_id), f"'{action}'"],
                       env=self.env, check=True, capture_output=True, timeout=20)
