"""The Debian package on a desktop: installed with dpkg, the program starts from PATH and shows
its window, links of its scheme go to the packaged entry (and to no second entry of the
program's own), and purging leaves none of its files. Installed, it also takes a later version
through apt from its own signed repository, and from nothing that the repository's key did
not sign.

Runs only inside the throw-away root that run-deb-test.sh sets up: a private mount namespace
where /usr, /etc and /var are overlays, so that what dpkg writes vanishes with the test.
"""
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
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
HERE = os.path.dirname(os.path.abspath(__file__))
MAKE_REPOSITORY = os.path.join(HERE, "..", "..", "packaging", "linux", "make-apt-repository.sh")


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


def deb822(text):
    """The fields of a one-stanza deb822 file, comments left out."""
    fields = {}
    for line in text.splitlines():
        if line.startswith("#") or not line.strip():
            continue
        name, _, value = line.partition(":")
        fields[name] = value.strip()
    return fields


def later_version(version):
    """The version with its last number raised by one: 1.0.2 gives 1.0.3."""
    match = re.fullmatch(r"(.*?)(\d+)", version)
    assert match, f"{version} does not end in a number"
    return match.group(1) + str(int(match.group(2)) + 1)


def installed_version(package):
    shown = run(["dpkg-query", "-W", "-f=${Version}", package], check=False)
    return shown.stdout if shown.returncode == 0 else None


class LocalArchive:
    """An HTTP server on 127.0.0.1 that serves one folder, the test's choice at any time. apt
    trusts an archive for its signature, not for how it came."""

    def __init__(self):
        self.folder = None
        archive = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=archive.folder, **kwargs)

            def send_head(self):
                # Always the current folder's file: never "not modified" after a change of folder.
                del self.headers["If-Modified-Since"]
                return super().send_head()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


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

    def gpg(self, *args):
        return run(["gpg", "--batch", "--quiet", "--pinentry-mode", "loopback", *args],
                   env=dict(os.environ, GNUPGHOME=self.gnupg), timeout=60)

    def make_key(self, name):
        """A throw-away signing key: the files of its secret key and its public key."""
        if not hasattr(self, "gnupg"):
            self.gnupg = os.path.join(self.tmp, "gnupg")
            os.makedirs(self.gnupg, mode=0o700)
            self.addCleanup(subprocess.run, ["gpgconf", "--kill", "gpg-agent"], timeout=30,
                            env=dict(os.environ, GNUPGHOME=self.gnupg), capture_output=True)
        user = f"{name}@archive.test"
        self.gpg("--passphrase", "", "--quick-generate-key", f"{name} <{user}>", "ed25519",
                 "sign", "1d")
        secret, public = (os.path.join(self.tmp, f"{name}.{part}.asc")
                          for part in ("secret", "public"))
        with open(secret, "w") as f:
            f.write(self.gpg("--armor", "--export-secret-keys", f"<{user}>").stdout)
        with open(public, "w") as f:
            f.write(self.gpg("--armor", "--export", f"<{user}>").stdout)
        return secret, public

    def repackaged(self, version):
        """The package of the same program at another version."""
        tree = os.path.join(self.tmp, f"tree-{version}")
        run(["dpkg-deb", "-R", DEB, tree], timeout=120)
        control = os.path.join(tree, "DEBIAN", "control")
        with open(control) as f:
            text = f.read()
        with open(control, "w") as f:
            f.write(re.sub(r"^Version: .*$", f"Version: {version}", text, flags=re.M))
        deb = os.path.join(self.tmp, os.path.basename(DEB).replace("_", f"_{version}_", 1))
        run(["dpkg-deb", "--root-owner-group", "-Znone", "--build", tree, deb], timeout=300)
        return deb

    def repository(self, name, key, suite, deb):
        secret, public = key
        made = run(["bash", MAKE_REPOSITORY, "--key", secret, "--public-key", public, "--suite",
                    suite, "--out", os.path.join(self.tmp, name), deb], timeout=120, check=False)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        return made.stdout.strip()

    def apt_get(self, sources, *args):
        """apt-get with the package's source as its only source (no other archive, no proxy),
        its state in the throw-away root, and no terminal to ask questions on."""
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8",
               "DEBIAN_FRONTEND": "noninteractive"}
        options = {"Dir::Etc::SourceList": "/dev/null", "Dir::Etc::SourceParts": sources,
                   "Acquire::Languages": "none", "Acquire::http::Proxy": "DIRECT",
                   "Acquire::Retries": "0", "Acquire::http::Timeout": "30",
                   "DPkg::Lock::Timeout": "60"}
        command = ["apt-get", "-q"]
        for name, value in options.items():
            command += ["-o", f"{name}={value}"]
        return subprocess.run(command + list(args), env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=300)

    def test_upgrade_through_the_signed_apt_repository(self):
        package = run(["dpkg-deb", "-f", DEB, "Package"]).stdout.strip()
        version_a = run(["dpkg-deb", "-f", DEB, "Version"]).stdout.strip()
        version_b = later_version(version_a)
        installed = run(["dpkg", "-i", DEB], timeout=300, check=False)
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        self.addCleanup(run, ["dpkg", "--purge", package], timeout=300, check=False)

        # The package's source of itself: a conffile whose Signed-By names a keyring the
        # package installs.
        sources_file = f"/etc/apt/sources.list.d/{package}.sources"
        conffiles = run(["dpkg-query", "-W", "-f=${Conffiles}", package]).stdout
        self.assertIn(sources_file, conffiles.split())
        with open(sources_file) as f:
            shipped = f.read()
        source = deb822(shipped)
        self.assertEqual(source["Types"], "deb")
        self.assertTrue(source["URIs"].startswith("https://"), source["URIs"])
        keyring = source["Signed-By"]
        self.assertTrue(keyring.startswith("/usr/share/keyrings/"), keyring)
        self.assertIn(keyring, package_paths())

        key, other_key = self.make_key("archive"), self.make_key("other")
        later = self.repackaged(version_b)
        signed = self.repository("signed", key, source["Suites"], later)
        by_other_key = self.repository("other", other_key, source["Suites"], later)
        unsigned = os.path.join(self.tmp, "unsigned")
        shutil.copytree(signed, unsigned)
        dist = os.path.join("dists", source["Suites"])
        for name in ("InRelease", "Release.gpg"):
            os.remove(os.path.join(unsigned, dist, name))
        changed = os.path.join(self.tmp, "changed")
        shutil.copytree(signed, changed)
        arch = run(["dpkg-deb", "-f", DEB, "Architecture"]).stdout.strip()
        index = os.path.join(changed, dist, "main", f"binary-{arch}", "Packages")
        with open(index) as f:
            text = f.read()
        self.assertIn("\nPriority: optional\n", text)
        with open(index, "w") as f:
            f.write(text.replace("\nPriority: optional\n", "\nPriority: required\n"))
        os.remove(index + ".gz")
        run(["gzip", "-9nk", index])

        # The installed copy is pointed at the local archive by the means an administrator
        # has: the conffile edited (dpkg must keep the edit through the upgrade), and the key
        # made here in the keyring file that Signed-By names, in place of the product's key.
        # Both are changes of the throw-away root only.
        archive = LocalArchive()
        self.addCleanup(archive.close)
        edited = re.sub(r"^URIs: .*$", f"URIs: {archive.url}", shipped, flags=re.M)
        with open(sources_file, "w") as f:
            f.write(edited)
        shutil.copyfile(key[1], keyring)
        sources = os.path.join(self.tmp, "sources.list.d")
        os.makedirs(sources)
        os.symlink(sources_file, os.path.join(sources, os.path.basename(sources_file)))
        self.addCleanup(self.apt_get, sources, "clean")

        # What the repository's key did not sign is refused, and nothing is upgraded.
        refused = [
            ("signed by another key", by_other_key, "NO_PUBKEY"),
            ("not signed", unsigned, "is not signed"),
            ("index changed after signing", changed, "Hashes of expected file"),
        ]
        for case, folder, message in refused:
            with self.subTest(case):
                archive.folder = folder
                update = self.apt_get(sources, "update")
                said = update.stdout + update.stderr
                self.assertNotEqual(update.returncode, 0, said)
                self.assertIn(message, said)
                upgrade = self.apt_get(sources, "upgrade", "-y")
                self.assertEqual(installed_version(package), version_a,
                                 upgrade.stdout + upgrade.stderr)

        # Signed by the key: the update and the upgrade bring the later version.
        archive.folder = signed
        update = self.apt_get(sources, "update")
        said = update.stdout + update.stderr
        self.assertEqual(update.returncode, 0, said)
        self.assertNotRegex(said, r"(?m)^[WE]: ", said)
        upgrade = self.apt_get(sources, "upgrade", "-y")
        self.assertEqual(upgrade.returncode, 0, upgrade.stdout + upgrade.stderr)
        self.assertEqual(installed_version(package), version_b, upgrade.stdout + upgrade.stderr)
        with open(sources_file) as f:
            self.assertEqual(f.read(), edited, "the upgrade did not keep the edited source")

        # The upgraded program starts and shows its window.
        shell = Shell(self.user_env("upgraded"), exe="zelkora-merchant")
        self.addCleanup(shell.stop)
        close_window(shell.window_id(timeout=60))
        self.assertEqual(shell.wait_exit(30), 0)


if __name__ == "__main__":
    unittest.main()
