"""The update check against an update server of the test's own (the local HTTPS test dashboard
with routes for the manifest, its signature and the package), signed with the build tree's
throw-away release keys. The test variant checks every second (development.updateCheckSeconds),
so one start goes through many cases: the test changes what the server answers and waits for
the shell's next check."""
import hashlib
import json
import os
import subprocess
import threading
import time

from harness import BUILD, ORIGIN, ShellTestCase, wait_until
from window_support import keys

EXE = os.path.join(BUILD, "bin", "zelkora-merchant-updates-test")
KEYS = os.path.join(BUILD, "tests", "e2e", "updates", "keys")
PRODUCT = "com.zelkora.merchant-updates-test"
MANIFEST = "/updates/manifest.json"
SIGNATURE = MANIFEST + ".minisig"
PACKAGE = "/updates/zelkora-merchant-desktop_1.0.3_amd64.deb"
DEB_TYPE = "application/vnd.debian.binary-package"


def send_cut(handler, data, content_type):
    """Announces all of `data` and sends only its first half before the connection closes."""
    handler.send_response(200)
    handler.send_header("Content-Type", content_type)
    handler.send_header("Content-Length", str(len(data)))
    handler.end_headers()
    handler.wfile.write(data[: len(data) // 2])
    handler.close_connection = True


def stamp(seconds_from_now):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + seconds_from_now))


class UpdateServer:
    """What the update routes answer, switched by the test; every request is logged with the
    case that was being served."""

    def __init__(self, test, server, package_path=PACKAGE):
        self.test = test
        self.package_path = package_path
        self.lock = threading.Condition()
        self.case = None
        self.manifest = b""
        self.signature = b""
        self.manifest_answer = "whole"
        self.package = b""
        self.package_answer = "whole"
        self.log = []  # (path, case, Range header)
        server.route(MANIFEST, self._manifest)
        server.route(SIGNATURE, self._signature)
        server.route(package_path, self._package)

    def serve(self, case, manifest, signature, manifest_answer="whole"):
        with self.lock:
            self.case, self.manifest, self.signature = case, manifest, signature
            self.manifest_answer = manifest_answer

    def serve_package(self, case, answer):
        with self.lock:
            self.case, self.package_answer = case, answer

    def _record(self, handler, path):
        with self.lock:
            self.log.append((path, self.case, handler.headers.get("Range")))
            self.lock.notify_all()
            return self.case

    def _signature(self, handler):
        self._record(handler, SIGNATURE)
        handler._send(200, self.signature, "text/plain")

    def _manifest(self, handler):
        self._record(handler, MANIFEST)
        body, answer = self.manifest, self.manifest_answer
        if answer == "whole":
            handler._send(200, body, "application/json")
        elif answer == "no length":
            # Close-delimited: the shell finds the size only by reading.
            handler.send_response(200)
            handler.send_header("Content-Type", "application/json")
            handler.end_headers()
            handler.wfile.write(body)
        elif answer == "cut":
            send_cut(handler, body, "application/json")

    def _package(self, handler):
        self._record(handler, self.package_path)
        data, answer = self.package, self.package_answer
        if answer == "whole":
            handler._send(200, data, DEB_TYPE)
        elif answer == "longer":
            handler._send(200, data + b"!", DEB_TYPE)
        elif answer == "other bytes":
            handler._send(200, bytes([data[0] ^ 1]) + data[1:], DEB_TYPE)
        elif answer == "cut":
            send_cut(handler, data, DEB_TYPE)
        elif answer == "resume":
            start = int(handler.headers.get("Range", "bytes=0-")[len("bytes="):].rstrip("-"))
            handler._send(206, data[start:], DEB_TYPE, {
                "Content-Range": f"bytes {start}-{len(data) - 1}/{len(data)}"})

    def requests(self, path, case=None):
        with self.lock:
            return [r for r in self.log if r[0] == path and (case is None or r[1] == case)]

    def wait_checks(self, case, count, timeout=30):
        """Waits until `count` checks have started while `case` was served; the previous one
        has then ended."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while len([r for r in self.log if r[0] == SIGNATURE and r[1] == case]) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"timed out after {timeout}s waiting for {count} "
                                         f"update checks of case {case!r}; log={self.log[-6:]}")
                self.lock.wait(min(left, 0.5))


class UpdatesTestCase(ShellTestCase):
    def setUp(self):
        super().setUp()
        self.updates = UpdateServer(self, self.server)
        self.cache = os.path.join(self.env["XDG_CACHE_HOME"], PRODUCT, "updates")
        self.profile = os.path.join(self.env["XDG_DATA_HOME"], PRODUCT)

    def manifest(self, package=b"", **fields):
        doc = {"product": PRODUCT, "channel": "stable", "version": "1.0.3",
               "published": stamp(-3600), "expires": stamp(30 * 86400),
               "artifacts": {"linux-x86_64-deb": {
                   "url": ORIGIN + PACKAGE, "size": max(len(package), 1),
                   "sha256": hashlib.sha256(package).hexdigest()}}}
        doc.update(fields)
        return json.dumps(doc, indent=2).encode()

    def sign(self, data, key="current"):
        key_file = key if os.path.isabs(key) else os.path.join(KEYS, key + ".key")
        message = os.path.join(self.tmp, "manifest.json")
        with open(message, "wb") as f:
            f.write(data)
        subprocess.run(["minisign", "-S", "-s", key_file, "-m", message, "-t", "test release"],
                       check=True, capture_output=True, stdin=subprocess.DEVNULL, timeout=30)
        with open(message + ".minisig", "rb") as f:
            return f.read()

    def kept(self):
        return sorted(os.listdir(self.cache)) if os.path.isdir(self.cache) else []

    def lines(self, shell):
        return [l for l in shell.stderr().splitlines() if l.startswith("update")]

    def outcome(self, shell, case):
        """The stderr lines of one whole check of `case`: one that started after the test
        switched to it (its second) and ended before the next began."""
        self.updates.wait_checks(case, 2)
        before = len(self.lines(shell))
        self.updates.wait_checks(case, 3)
        return self.lines(shell)[before:]

    def wait_line(self, shell, text, timeout=30):
        return wait_until(lambda: next((l for l in self.lines(shell) if text in l), None),
                          timeout, f"a line on stderr with {text!r}; got {self.lines(shell)}")


class RefusedManifestsTest(UpdatesTestCase):
    def test_nothing_is_fetched_or_kept_for_a_manifest_that_is_refused(self):
        # The profile accepted 1.0.5 once: its rollback guard refuses anything below.
        os.makedirs(self.profile)
        with open(os.path.join(self.profile, "updates.json"), "w") as f:
            json.dump({"highestAccepted": "1.0.5"}, f)
        unknown_key = os.path.join(self.tmp, "unknown.key")
        subprocess.run(["minisign", "-G", "-W", "-p", unknown_key + ".pub", "-s", unknown_key],
                       check=True, capture_output=True, stdin=subprocess.DEVNULL, timeout=30)
        # A check may take its signature from one case and its manifest from the next: no
        # case's signature signs another case's manifest, so such a pair is never valid.
        newer = self.manifest(version="1.0.6")
        oversized = self.manifest(version="1.0.6", notes="x" * 65536)
        signed = self.manifest(version="1.0.6", notes="signed, never served")
        tampered = signed.replace(b"never served", b"NEVER SERVED")
        cases = [
            # (case, manifest, signature, how it is answered, what stderr says; None: nothing)
            ("bad signature", tampered, self.sign(signed), "whole", "signature does not match"),
            ("unknown key", newer, self.sign(newer, unknown_key), "whole",
             "signed by an unknown key"),
            ("older", self.manifest(version="1.0.1"), None, "whole", None),
            ("running", self.manifest(version="1.0.2"), None, "whole", None),
            ("below highest accepted", self.manifest(version="1.0.4"), None, "whole",
             "version: 1.0.4 is below 1.0.5, accepted before"),
            ("expired", self.manifest(version="1.0.6", expires=stamp(-60)), None, "whole",
             "has passed"),
            ("wrong product", self.manifest(version="1.0.6", product="com.zelkora.merchant"),
             None, "whole", 'product: "com.zelkora.merchant" is not'),
            ("wrong channel", self.manifest(version="1.0.6", channel="beta"), None, "whole",
             'channel: "beta" is not "stable"'),
            ("oversized", oversized, None, "whole", "larger than 64 KiB"),
            ("oversized without a length", oversized, None, "no length", "larger than 64 KiB"),
            ("truncated", newer, None, "cut", "update check: "),
        ]
        first, *rest = cases
        self.updates.serve(first[0], first[1], first[2])
        shell = self.start(exe=EXE)
        shell.window_id()
        for case, manifest, signature, answer, says in [first, *rest]:
            self.updates.serve(case, manifest, signature or self.sign(manifest), answer)
            new = self.outcome(shell, case)
            if says is None:
                self.assertEqual(new, [], case)
            else:
                self.assertEqual(len(new), 1, f"{case}: {new}")
                self.assertIn(says, new[0], case)
            self.assertEqual(self.updates.requests(PACKAGE), [], case)
            self.assertEqual(self.kept(), [], case)
        # Failures back off (the development build still checks every second).
        first_lines = [l for l in self.lines(shell) if "next check in" in l]
        self.assertIn("next check in 30 min (this development build: 1 s)", first_lines[0])
        self.assertIn("next check in 60 min", first_lines[1])

        # The server goes away: each check fails with a line, the shell stays up.
        self.server.__exit__(None, None, None)
        self.server.__exit__ = lambda *exc: None
        before = len(self.lines(shell))
        wait_until(lambda: len(self.lines(shell)) >= before + 2, 30,
                   "two failed checks once the server is down")
        self.assertTrue(shell.alive(), shell.stderr())
        self.assertTrue(all("next check in" in l for l in self.lines(shell)[before:]))
        self.assertEqual(self.kept(), [])
        with open(os.path.join(self.profile, "updates.json")) as f:
            self.assertEqual(json.load(f), {"highestAccepted": "1.0.5"})


class AcceptedUpdateTest(UpdatesTestCase):
    def install_recorder(self):
        """The desktop's handler of Debian packages, in the test's own XDG folders: records
        the file it is given."""
        self.installed = os.path.join(self.tmp, "installed.txt")
        recorder = os.path.join(self.tmp, "record-install")
        with open(recorder, "w") as f:
            f.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + self.installed + "\n")
        os.chmod(recorder, 0o755)
        apps = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        with open(os.path.join(apps, "zk-installer.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Installer\nNoDisplay=true\n"
                    f"Exec={recorder} %f\nMimeType={DEB_TYPE};\n")
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "mimeapps.list"), "a") as f:
            f.write(f"{DEB_TYPE}=zk-installer.desktop\n")

    def installed_files(self):
        try:
            with open(self.installed) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def test_a_newer_release_is_fetched_once_checked_kept_and_offered(self):
        self.install_recorder()
        package = os.urandom(300_000)
        self.updates.package = package
        manifest = self.manifest(package)
        # Signed by the older of the two configured keys: either one counts.
        self.updates.serve("longer", manifest, self.sign(manifest, "previous"))
        self.updates.serve_package("longer", "longer")
        shell = self.start(exe=EXE)
        shell.window_id()

        for case, says in (("longer", "more bytes than the manifest's 300000"),
                           ("other bytes", "its SHA-256 is not the manifest's")):
            self.updates.serve_package(case, case)
            new = self.outcome(shell, case)
            self.assertEqual(len(new), 1, f"{case}: {new}")
            self.assertIn(says, new[0], case)
            self.assertEqual(self.kept(), [], case)

        # Cut half-way: the part is kept and the next request asks for the rest.
        self.updates.serve_package("cut", "cut")
        wait_until(lambda: self.kept() == ["1.0.3.partial"] and
                   os.path.getsize(os.path.join(self.cache, "1.0.3.partial")) == 150_000,
                   30, "half the package kept as 1.0.3.partial")
        self.updates.serve_package("resume", "resume")
        self.wait_line(shell, "update: version 1.0.3 is ready to install: ")
        resumed = self.updates.requests(PACKAGE, "resume")
        self.assertEqual([r[2] for r in resumed], ["bytes=150000-"])
        self.assertEqual(self.kept(), ["1.0.3.deb"])
        kept = os.path.join(self.cache, "1.0.3.deb")
        with open(kept, "rb") as f:
            self.assertEqual(f.read(), package)
        with open(os.path.join(self.profile, "updates.json")) as f:
            self.assertEqual(json.load(f), {"highestAccepted": "1.0.3"})

        # Later checks find the kept package: it is neither fetched nor announced again.
        fetched = len(self.updates.requests(PACKAGE))
        self.updates.serve("again", manifest, self.sign(manifest, "current"))
        self.assertEqual(self.outcome(shell, "again"), [])
        self.assertEqual(len(self.updates.requests(PACKAGE)), fetched)

        # The notice's "Install update" hands the package to the desktop's installer.
        self.screenshot("update-notice")
        keys(self.env, shell.window_id(), "alt+i")
        wait_until(lambda: self.installed_files(), 30,
                   "the package handed to the handler of Debian packages")
        self.assertEqual(self.installed_files(), [kept])
