"""The Debian package on a desktop: installed with dpkg, the program starts from PATH and shows
its window, links of its scheme go to the packaged entry (and to no second entry of the
program's own), and purging leaves none of its files.

Runs only inside the throw-away root that run-deb-test.sh sets up: a private mount namespace
where /usr, /etc and /var are overlays, so that what dpkg writes vanishes with the test.
"""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import Shell, run, user_env, wait_until  # noqa: E402
from xclose import close_window  # noqa: E402

DEB = os.environ.get("ZK_DEB", "")
WORK = os.environ.get("ZK_PACKAGE_WORK", "")
OVERLAID = ("/usr", "/etc", "/var")
APP_ID = "com.zelkora.merchant.desktop"
PROGRAM = "/usr/bin/zelkora-merchant"
SCHEME_TYPE = "x-scheme-handler/zelkora"


def private_mount_namespace():
    outer = os.environ.get("ZK_OUTER_MOUNT_NAMESPACE", "")
    return bool(outer) and os.readlink("/proc/self/ns/mnt") != outer


def package_paths():
    """Every file and folder the package holds, as absolute paths."""
    listing = run(["dpkg-deb", "-c", DEB], timeout=60).stdout
    paths = []
    for line in listing.splitlines():
        path = line.split(None, 5)[5].split(" -> ")[0]
        path = path[1:] if path.startswith(".") else path
        if path not in ("/", ""):
            paths.append(path.rstrip("/"))
    return paths


class DebianPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not DEB or not WORK:
            raise AssertionError("ZK_DEB and ZK_PACKAGE_WORK are not set: run run-deb-test.sh")
        # Never install into the machine itself.
        if not private_mount_namespace():
            raise AssertionError("not in a private mount namespace: refusing to run dpkg")
        cls.upper = {}
        layers = os.path.join(WORK, "layers")
        for folder in OVERLAID:
            name = folder.strip("/")
            upper, scratch = os.path.join(layers, name, "upper"), os.path.join(layers, name, "work")
            os.makedirs(upper)
            os.makedirs(scratch)
            run(["mount", "-t", "overlay", "overlay", "-o",
                 f"lowerdir={folder},upperdir={upper},workdir={scratch}", folder])
            cls.upper[folder] = upper

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zk-deb-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def user_env(self, name):
        """A desktop user of its own, who finds programs in the system's folders only."""
        env = user_env(os.path.join(self.tmp, name), os.path.join(self.tmp, name + "-run"))
        env["PATH"] = "/usr/local/bin:/usr/bin:/bin"
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        return env

    def gio_mime(self, env):
        return run(["gio", "mime", SCHEME_TYPE], env=env, check=False).stdout

    def test_install_start_and_purge(self):
        installed = run(["dpkg", "-i", DEB], timeout=300, check=False)
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        paths = package_paths()
        for path in paths:
            self.assertTrue(os.path.lexists(path), f"{path} was not installed")
        validated = run(["appstreamcli", "validate", "--no-net",
                         "/usr/share/metainfo/com.zelkora.merchant.metainfo.xml"], check=False)
        self.assertEqual(validated.returncode, 0, validated.stdout + validated.stderr)

        # Links work before the first start: the packaged entry declares the scheme.
        env = self.user_env("user")
        self.assertIn(APP_ID, self.gio_mime(env))

        # An entry of the same name that a build-tree copy of the program once wrote for this
        # user would hide the packaged one.
        user_entry = os.path.join(env["XDG_DATA_HOME"], "applications", APP_ID)
        os.makedirs(os.path.dirname(user_entry))
        with open(user_entry, "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Zelkora Merchant\n"
                    "Exec=\"/opt/old copy/zelkora-merchant\" %u\nNoDisplay=true\n"
                    f"MimeType={SCHEME_TYPE};\n")

        self.assertEqual(shutil.which("zelkora-merchant", path=env["PATH"]), PROGRAM)
        shell = Shell(env, exe="zelkora-merchant")
        self.addCleanup(shell.stop)
        wid = shell.window_id(timeout=60)
        self.assertEqual(os.readlink(f"/proc/{shell.pid}/exe"), PROGRAM)

        # The start made the packaged entry the user's handler, wrote no entry of its own and
        # took the stale one away.
        wait_until(lambda: f"Default application for “{SCHEME_TYPE}”: {APP_ID}" in self.gio_mime(env),
                   20, f"{APP_ID} becoming the user's default for {SCHEME_TYPE}")
        self.assertFalse(os.path.exists(user_entry), "the user's own entry is still there")
        registered = self.gio_mime(env).split("Registered applications:")[1]
        registered = registered.split("Recommended applications:")[0].split()
        self.assertEqual(registered, [APP_ID])

        close_window(wid)
        self.assertEqual(shell.wait_exit(30), 0)

        purged = run(["dpkg", "--purge", "zelkora-merchant-desktop"], timeout=300, check=False)
        self.assertEqual(purged.returncode, 0, purged.stdout + purged.stderr)
        # Shared folders (/usr/share/icons/hicolor/32x32/apps, ...) stay; its own go.
        left = [path for path in paths
                if os.path.lexists(path) and (not os.path.isdir(path) or "zelkora" in path)]
        self.assertEqual(left, [], "files of the package left after purge")
        # Nothing that dpkg or its triggers wrote names the program any more (logs aside).
        for folder, upper in self.upper.items():
            for base, dirs, files in os.walk(upper):
                for name in dirs + files:
                    where = os.path.join(folder, os.path.relpath(os.path.join(base, name), upper))
                    if where.startswith("/var/log/"):
                        continue
                    self.assertNotIn("zelkora", name.lower(), f"{where} is left after purge")
                    if folder != "/var" and name in files and os.path.isfile(os.path.join(base, name)):
                        with open(os.path.join(base, name), "rb") as f:
                            self.assertNotIn(b"zelkora", f.read().lower(),
                                             f"{where} still names the program")
        fresh = self.user_env("later")
        self.assertNotIn(APP_ID, self.gio_mime(fresh))


if __name__ == "__main__":
    unittest.main()
