"""Authenticode signing (packaging/windows/sign.sh through packaging/windows/signing.nsh, as
the installer's build uses them) with a throw-away certificate: makensis signs the uninstaller
before packing it and the installer once written, and osslsigncode verify accepts each."""
import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ["ZK_SOURCE_DIR"]
SIGN = os.path.join(SOURCE, "packaging", "windows", "sign.sh")
SIGNING_NSH = os.path.join(SOURCE, "packaging", "windows", "signing.nsh")

SCRIPT = r"""Unicode true
Target amd64-unicode
RequestExecutionLevel user
OutFile "${OUT}"
!include "${SIGNING}"
Section
  WriteUninstaller "$TEMP\zk-uninstall.exe"
SectionEnd
Section "Uninstall"
SectionEnd
"""


def run(cmd, env=None, check=True):
    return subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=120, check=check,
                          stdin=subprocess.DEVNULL)


@unittest.skipUnless(shutil.which("makensis") and shutil.which("osslsigncode"),
                     "makensis and osslsigncode come with the Windows part of scripts/setup.sh")
class AuthenticodeTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zk-sign-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.cert, self.key = self.certificate("Zelkora Test Signing")
        self.kept = os.path.join(self.tmp, "kept")
        os.makedirs(self.kept)
        # Signs with sign.sh, then keeps a copy of what makensis packs, to be checked here.
        self.command = os.path.join(self.tmp, "sign-and-keep.sh")
        with open(self.command, "w") as f:
            f.write(f'bash "{SIGN}" "$1" && cp "$1" "{self.kept}/$(basename "$1")"\n')
        with open(os.path.join(self.tmp, "test.nsi"), "w") as f:
            f.write(SCRIPT)

    def certificate(self, name):
        cert, key = (os.path.join(self.tmp, name.replace(" ", "-") + ext)
                     for ext in (".pem", ".key"))
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
             "-subj", f"/CN={name}", "-addext", "extendedKeyUsage=codeSigning",
             "-addext", "keyUsage=digitalSignature", "-keyout", key, "-out", cert])
        return cert, key

    def build(self, env):
        out = os.path.join(self.tmp, "zk-test-installer.exe")
        done = run(["makensis", "-V2", "-WX", f"-DOUT={out}", f"-DSIGNING={SIGNING_NSH}",
                    f"-DSIGN_COMMAND=bash {self.command}", os.path.join(self.tmp, "test.nsi")],
                   env=env, check=False)
        return out, done

    def signing_env(self, cert, key):
        env = dict(os.environ)
        env.update({"ZK_SIGN_CERT": cert, "ZK_SIGN_KEY": key, "ZK_SIGN_CA": self.cert})
        return env

    def verify(self, path):
        return run(["osslsigncode", "verify", "-CAfile", self.cert, "-in", path], check=False)

    def test_the_installer_and_its_uninstaller_are_signed_and_verify(self):
        installer, done = self.build(self.signing_env(self.cert, self.key))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        kept = sorted(os.listdir(self.kept))
        # First the uninstaller (under makensis's temporary name), then the installer.
        self.assertEqual(len(kept), 2, kept)
        self.assertIn("zk-test-installer.exe", kept)
        for name in kept:
            checked = self.verify(os.path.join(self.kept, name))
            self.assertEqual(checked.returncode, 0, f"{name}: {checked.stdout}{checked.stderr}")
            self.assertIn("Zelkora Test Signing", checked.stdout)
        self.assertEqual(self.verify(installer).returncode, 0)
        self.assertEqual(done.stdout.count("sign.sh: signed and verified"), 2, done.stdout)

    def test_a_key_that_is_not_the_certificates_fails_the_build(self):
        _, other_key = self.certificate("Someone Else")
        installer, done = self.build(self.signing_env(self.cert, other_key))
        self.assertNotEqual(done.returncode, 0)
        self.assertFalse(os.path.exists(installer))

    def test_sign_sh_needs_a_certificate_and_checks_against_the_given_roots(self):
        other_cert, other_key = self.certificate("Untrusted Signer")
        exe = os.path.join(self.tmp, "program.exe")
        # Signing asked for without a certificate: sign.sh refuses, the build fails.
        _, done = self.build(dict(os.environ))
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("ZK_SIGN_CERT names no certificate", done.stdout + done.stderr)
        # A PE file to sign on its own: an installer built without the signing command.
        plain = run(["makensis", "-V2", "-WX", f"-DOUT={exe}", "-DSIGNING=/dev/null",
                     os.path.join(self.tmp, "test.nsi")], check=False)
        self.assertEqual(plain.returncode, 0, plain.stdout + plain.stderr)
        self.assertNotEqual(self.verify(exe).returncode, 0)  # unsigned
        # sign.sh checks against the roots it is given: a signer they do not name fails.
        env = self.signing_env(other_cert, other_key)
        refused = run(["bash", SIGN, exe], env=env, check=False)
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("does not verify", refused.stderr)
        self.assertNotEqual(self.verify(exe).returncode, 0)  # left as it was
        env["ZK_SIGN_CA"] = other_cert
        signed = run(["bash", SIGN, exe], env=env)
        self.assertIn("sign.sh: signed and verified program.exe", signed.stdout)
        self.assertEqual(run(["osslsigncode", "verify", "-CAfile", other_cert, "-in", exe],
                             check=False).returncode, 0)


if __name__ == "__main__":
    unittest.main()
