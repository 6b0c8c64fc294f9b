"""scripts/release.sh: the manifest it writes for the packages in an out/ folder, its signature
(checked by minisign itself and by the shell's own checker), and what the checker refuses."""
import datetime
import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ["ZK_SOURCE_DIR"]
BUILD = os.environ["ZK_BUILD_DIR"]
CHECKER = os.path.join(BUILD, "bin", "zk-release-check")
BASE = "https://dashboard.zelkora.com/desktop/releases/"

with open(os.path.join(SOURCE, "shell", "zelkora.conf.json")) as f:
    CONFIG = json.load(f)
PRODUCT, VERSION, PACKAGE = CONFIG["identifier"], CONFIG["version"], CONFIG["package"]["name"]


def run(cmd, check=True):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=120, check=check,
                          stdin=subprocess.DEVNULL)


class ReleaseToolTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zk-release-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.out = os.path.join(self.tmp, "out")
        os.makedirs(self.out)
        self.key, self.pub = self.make_key("release")
        self.deb = os.path.join(self.out, f"{PACKAGE}_{VERSION}_amd64.deb")
        self.exe = os.path.join(self.out, f"{PACKAGE}_{VERSION}_x64-setup.exe")
        for path, size in ((self.deb, 70001), (self.exe, 1234)):
            with open(path, "wb") as f:
                f.write(os.urandom(size))

    def make_key(self, name):
        key, pub = (os.path.join(self.tmp, name + ext) for ext in (".key", ".pub"))
        run(["minisign", "-G", "-W", "-p", pub, "-s", key])
        with open(pub) as f:
            return key, f.read().splitlines()[1]

    def release(self, *extra, check=True):
        return run(["bash", os.path.join(SOURCE, "scripts", "release.sh"), "--key", self.key,
                    "--base-url", BASE.rstrip("/"), "--out", self.out, "--build", BUILD,
                    "--expires-days", "7", *extra], check=check)

    def check(self, key, *artifacts):
        args = [CHECKER, "--manifest", os.path.join(self.out, "manifest.json"), "--key", key,
                "--product", PRODUCT]
        for a in artifacts:
            args += ["--artifact", a]
        return run(args, check=False)

    def test_the_manifest_names_each_package_and_is_signed_by_the_key(self):
        done = self.release("--notes", "Fixes the order list.")
        # The key is a throw-away one: the product configuration does not trust it.
        self.assertIn("warning: the key is not among updates.publicKeys", done.stderr)
        manifest = os.path.join(self.out, "manifest.json")
        with open(manifest, encoding="utf-8") as f:
            doc = json.load(f)
        self.assertEqual((doc["product"], doc["channel"], doc["version"], doc["notes"]),
                         (PRODUCT, "stable", VERSION, "Fixes the order list."))
        stamp = "%Y-%m-%dT%H:%M:%SZ"
        published = datetime.datetime.strptime(doc["published"], stamp)
        expires = datetime.datetime.strptime(doc["expires"], stamp)
        self.assertEqual(expires - published, datetime.timedelta(days=7))
        for platform, path in (("linux-x86_64-deb", self.deb),
                               ("windows-x86_64-installer", self.exe)):
            with open(path, "rb") as f:
                data = f.read()
            self.assertEqual(doc["artifacts"][platform],
                             {"url": BASE + os.path.basename(path), "size": len(data),
                              "sha256": hashlib.sha256(data).hexdigest()})
        # minisign itself agrees, and so does the shell's checker.
        run(["minisign", "-V", "-P", self.pub, "-m", manifest])
        ok = self.check(self.pub, f"linux-x86_64-deb={self.deb}",
                        f"windows-x86_64-installer={self.exe}")
        self.assertEqual(ok.returncode, 0, ok.stderr)

    def test_the_checker_refuses_other_keys_changed_files_and_changed_packages(self):
        self.release()
        _, other = self.make_key("other")
        refused = self.check(other, f"linux-x86_64-deb={self.deb}")
        self.assertEqual(refused.returncode, 1)
        self.assertIn("signed by an unknown key", refused.stderr)

        with open(self.deb, "r+b") as f:
            f.write(b"X")
        changed = self.check(self.pub, f"linux-x86_64-deb={self.deb}",
                             f"windows-x86_64-installer={self.exe}")
        self.assertEqual(changed.returncode, 1)
        self.assertIn(f"{self.deb} is not the package the manifest names", changed.stderr)
        self.assertNotIn("windows-x86_64-installer: ", changed.stderr)

        manifest = os.path.join(self.out, "manifest.json")
        with open(manifest, encoding="utf-8") as f:
            text = f.read()
        with open(manifest, "w", encoding="utf-8") as f:
            f.write(text.replace('"stable"', '"stab1e"'))
        tampered = self.check(self.pub, f"windows-x86_64-installer={self.exe}")
        self.assertEqual(tampered.returncode, 1)
        self.assertIn("signature does not match the file", tampered.stderr)

    def test_a_release_needs_packages_of_the_configured_version(self):
        os.remove(self.deb)
        os.remove(self.exe)
        failed = self.release(check=False)
        self.assertNotEqual(failed.returncode, 0)
        self.assertIn(f"no package of version {VERSION}", failed.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.out, "manifest.json")))

    def test_only_the_windows_installer_is_enough(self):
        os.remove(self.deb)
        self.release()
        with open(os.path.join(self.out, "manifest.json")) as f:
            self.assertEqual(list(json.load(f)["artifacts"]), ["windows-x86_64-installer"])


if __name__ == "__main__":
    unittest.main()
