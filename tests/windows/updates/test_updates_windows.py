"""The Windows shell's update check, through WinHTTP under Wine, against an update server of
the test's own (the local HTTPS server of the Linux tests, on the build machine), with the
web engine's test double standing in for the engine.

The installer the manifest offers is the recording stand-in program of the Windows tests: when
the shell starts it, it writes down the arguments it was given. The test variant checks every
second, so one start goes through several cases."""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "e2e"))
from dashboard_server import DashboardServer  # noqa: E402
from harness import wait_until  # noqa: E402
from test_updates import SIGNATURE, UpdateServer, stamp  # noqa: E402

SHELL = os.environ["ZK_SHELL_EXE"]
PRESS = os.environ["ZK_PRESS_BUTTON"]
STAND_IN = os.environ["ZK_INSTALLER_STAND_IN"]
RUNTIME = os.environ["ZK_ENGINE_RUNTIME"]
KEYS = os.environ["ZK_UPDATE_KEYS"]
CERT = os.environ["ZK_E2E_CERT"]
KEY = os.environ["ZK_E2E_KEY"]
PORT = int(os.environ["ZK_E2E_PORT"])
ORIGIN = f"https://localhost:{PORT}"
PRODUCT = "com.zelkora.merchant-updates-test"
INSTALLER = "/updates/zelkora-merchant-desktop_1.0.3_x64-setup.exe"
READY = "update: version 1.0.3 is ready to install: "
BOUND = 60


def wine_env(extra=None):
    env = dict(os.environ, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
    env.update(extra or {})
    return env


def unix_path(windows_path):
    return subprocess.run(["winepath", "-u", windows_path], env=wine_env(), check=True,
                          capture_output=True, text=True, timeout=BOUND).stdout.strip()


def windows_path(path):
    return subprocess.run(["winepath", "-w", path], env=wine_env(), check=True,
                          capture_output=True, text=True, timeout=BOUND).stdout.strip()


def local_app_data():
    out = subprocess.run(["wine", "cmd", "/c", "echo %LOCALAPPDATA%"], env=wine_env(), check=True,
                         capture_output=True, text=True, timeout=BOUND).stdout.strip()
    return unix_path(out)


class WindowsUpdateTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zk-win-updates-")
        # Each test starts from a profile that has accepted nothing and keeps nothing.
        self.profile = os.path.join(local_app_data(), PRODUCT)
        shutil.rmtree(self.profile, ignore_errors=True)
        self.server = DashboardServer(PORT, CERT, KEY)
        self.server.__enter__()
        self.updates = UpdateServer(self, self.server, INSTALLER)
        with open(STAND_IN, "rb") as f:
            self.installer = f.read()
        self.updates.package = self.installer
        self.record = os.path.join(self.tmp, "started.jsonl")
        self.shell = None
        self.stderr_path = os.path.join(self.tmp, "stderr.txt")

    def tearDown(self):
        if self.shell and self.shell.poll() is None:
            # Wine's launcher is not the Windows process: that one is ended by name.
            subprocess.run(["wine", "taskkill", "/f", "/im", os.path.basename(SHELL)],
                           env=wine_env(), capture_output=True, timeout=BOUND)
            self.shell.kill()
            self.shell.wait(timeout=BOUND)
        self.server.__exit__(None, None, None)
        shutil.rmtree(self.profile, ignore_errors=True)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start_shell(self):
        env = wine_env({"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": windows_path(RUNTIME),
                        "ZK_ENGINE_LOG": windows_path(os.path.join(self.tmp, "engine.jsonl")),
                        "ZK_OPEN_RECORD": windows_path(self.record)})
        with open(self.stderr_path, "wb") as err:
            self.shell = subprocess.Popen(["wine", SHELL], env=env, stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL, stderr=err)

    def stderr_lines(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return [l.rstrip("\r\n") for l in f if l.startswith("update")]

    def press(self, what):
        result = subprocess.run(["wine", PRESS, what], env=wine_env(), capture_output=True,
                                text=True, timeout=BOUND + 30)
        self.assertEqual(result.returncode, 0, f"pressing {what!r}: {result.stderr}")

    def started_installers(self):
        try:
            with open(self.record) as f:
                return [json.loads(l)["args"] for l in f if l.strip()]
        except FileNotFoundError:
            return []

    def manifest(self, **fields):
        doc = {"product": PRODUCT, "channel": "stable", "version": "1.0.3",
               "published": stamp(-3600), "expires": stamp(30 * 86400),
               "artifacts": {"windows-x86_64-installer": {
                   "url": ORIGIN + INSTALLER, "size": len(self.installer),
                   "sha256": hashlib.sha256(self.installer).hexdigest()}}}
        doc.update(fields)
        return json.dumps(doc, indent=2).encode()

    def sign(self, data):
        message = os.path.join(self.tmp, "manifest.json")
        with open(message, "wb") as f:
            f.write(data)
        subprocess.run(["minisign", "-S", "-s", os.path.join(KEYS, "current.key"), "-m", message,
                        "-t", "test release"],
                       check=True, capture_output=True, stdin=subprocess.DEVNULL, timeout=30)
        with open(message + ".minisig", "rb") as f:
            return f.read()

    def serve_release(self, case):
        manifest = self.manifest()
        self.updates.serve(case, manifest, self.sign(manifest))

    def wait_ready(self):
        """The kept installer's path, once the shell has announced it."""
        try:
            line = wait_until(
                lambda: next((l for l in self.stderr_lines() if l.startswith(READY)), None),
                BOUND, "the shell announcing the verified installer")
        except AssertionError as e:
            raise AssertionError(f"{e}; its update lines: {self.stderr_lines()}; requests: "
                                 f"{self.updates.log[-8:]}") from None
        return unix_path(line[len(READY):])

    def wait_exit(self):
        try:
            return self.shell.wait(timeout=BOUND)
        except subprocess.TimeoutExpired:
            self.fail(f"the shell did not end within {BOUND} s")

    def test_a_verified_release_is_fetched_resumed_and_installed_on_restart(self):
        self.start_shell()
        # A manifest whose signature does not hold: nothing is fetched beyond it.
        signed = self.manifest(notes="signed")
        self.updates.serve("bad signature", self.manifest(notes="changed"), self.sign(signed))
        self.updates.wait_checks("bad signature", 3, timeout=BOUND)
        self.assertEqual(self.updates.requests(INSTALLER), [])
        self.assertFalse(os.path.isdir(os.path.join(self.profile, "updates")) and
                         os.listdir(os.path.join(self.profile, "updates")))
        self.assertTrue(any("signature does not match" in l for l in self.stderr_lines()),
                        self.stderr_lines())

        # The release: its download is cut half-way once, then resumed where it stopped.
        self.updates.serve_package("cut", "cut")
        self.serve_release("release")
        wait_until(lambda: self.updates.requests(INSTALLER), BOUND,
                   "a request for the installer")
        self.updates.serve_package("resume", "resume")
        kept = self.wait_ready()
        with open(kept, "rb") as f:
            self.assertEqual(f.read(), self.installer)
        self.assertEqual(os.path.basename(kept), "1.0.3.exe")
        ranges = [r[2] for r in self.updates.requests(INSTALLER)]
        self.assertEqual(ranges[0], None)
        self.assertEqual(ranges[-1], f"bytes={len(self.installer) // 2}-", ranges)
        # Later checks find it kept and fetch it no more.
        fetched = len(self.updates.requests(INSTALLER))
        checks = len(self.updates.requests(SIGNATURE, "resume"))
        self.updates.wait_checks("resume", checks + 2, timeout=BOUND)
        self.assertEqual(len(self.updates.requests(INSTALLER)), fetched)

        self.assertEqual(self.started_installers(), [])
        self.press("Restart to update")
        wait_until(self.started_installers, BOUND, "the installer being started")
        self.assertEqual(self.started_installers(), [["/S", "/update"]])
        self.assertEqual(self.wait_exit(), 0)

    def test_an_update_put_off_is_installed_at_quit_without_starting_the_new_version(self):
        self.updates.serve_package("whole", "whole")
        self.serve_release("release")
        self.start_shell()
        self.wait_ready()
        self.press("Later")
        self.assertEqual(self.started_installers(), [])
        self.press("--close")
        self.assertEqual(self.wait_exit(), 0)
        wait_until(self.started_installers, BOUND, "the installer being started at quit")
        self.assertEqual(self.started_installers(), [["/S", "/update", "/nostart"]])


if __name__ == "__main__":
    unittest.main(verbosity=2)
