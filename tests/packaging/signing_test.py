"""Authenticode signing of the Windows release files with packaging/windows/sign-file.

A throw-away self-signed code-signing certificate, made here with openssl, signs copies of this
build's command-line program and setup; osslsigncode must accept both against that certificate, a
second signing must replace the first rather than add to it, and a wrong password must fail with a
message and leave the file as it was. `make test-dist` checks the same on what `make dist` writes
(the programs, the uninstaller the setup carries, and the setup).

A release counts as signed only when nothing that runs is unsigned: check-signed must refuse a setup
that is signed itself but packs the build's unsigned programs and NSIS's unsigned plug-in DLLs, and
name them.

    python3 signing_test.py <sign-file> <kelvor.exe> <setup.exe> <check-signed>
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SIGN_FILE = PROGRAM = SETUP = CHECK_SIGNED = None


def run(*arguments, cwd=None, env=None):
    return subprocess.run(arguments, cwd=cwd, env=env, capture_output=True, text=True, stdin=subprocess.DEVNULL)


class Signing(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="kelvor-signing-")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.password = os.path.join(self.scratch, "password")
        with open(self.password, "w", encoding="utf-8") as file:
            file.write("throw-away\n")
        made = run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=KELVOR test",
                   "-addext", "keyUsage=digitalSignature", "-addext", "extendedKeyUsage=codeSigning",
                   "-keyout", "key.pem", "-out", "cert.pem", cwd=self.scratch)
        self.assertEqual(made.returncode, 0, made.stderr)
        made = run("openssl", "pkcs12", "-export", "-inkey", "key.pem", "-in", "cert.pem", "-out", "cert.pfx",
                   "-passout", f"file:{self.password}", cwd=self.scratch)
        self.assertEqual(made.returncode, 0, made.stderr)
        self.env = dict(os.environ, KELVOR_SIGN_PFX=os.path.join(self.scratch, "cert.pfx"),
                        KELVOR_SIGN_PASSWORD_FILE=self.password)
        self.env.pop("KELVOR_SIGN_TIMESTAMP_URL", None)

    def copy(self, path):
        target = os.path.join(self.scratch, os.path.basename(path))
        shutil.copy(path, target)
        return target

    def verify(self, path):
        return run("osslsigncode", "verify", "-CAfile", os.path.join(self.scratch, "cert.pem"), "-in", path)

    def test_signed_files_verify_and_signing_again_replaces_the_signature(self):
        for original in (PROGRAM, SETUP):
            with self.subTest(os.path.basename(original)):
                path = self.copy(original)
                self.assertNotEqual(self.verify(path).returncode, 0, "the build's file is unsigned")
                for _ in range(2):
                    signed = run(SIGN_FILE, path, env=self.env)
                    self.assertEqual(signed.returncode, 0, signed.stderr)
                verified = self.verify(path)
                self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
                self.assertIn("Signature verification: ok", verified.stdout)
                self.assertIn("Subject: /CN=KELVOR test", verified.stdout)
                self.assertNotIn("Signature Index: 1", verified.stdout)

    def test_a_signed_setup_holding_unsigned_files_is_refused(self):
        setup = self.copy(SETUP)
        refused = run(CHECK_SIGNED, setup)
        self.assertEqual(refused.returncode, 1, refused.stdout + refused.stderr)
        self.assertIn(setup + "\n", refused.stderr)
        signed = run(SIGN_FILE, setup, env=self.env)
        self.assertEqual(signed.returncode, 0, signed.stderr)
        refused = run(CHECK_SIGNED, setup)
        self.assertEqual(refused.returncode, 1, refused.stdout + refused.stderr)
        # The setup itself is no longer named; what it packs still is.
        self.assertNotIn(setup + "\n", refused.stderr)
        for packed in ("System.dll", "nsDialogs.dll", "a program of"):
            self.assertIn(packed, refused.stderr)
        # A signed program passes, an unsigned one named beside it is listed.
        program = self.copy(PROGRAM)
        unsigned = os.path.join(self.scratch, "unsigned.exe")
        shutil.copy(PROGRAM, unsigned)
        self.assertEqual(run(SIGN_FILE, program, env=self.env).returncode, 0)
        listed = run(CHECK_SIGNED, setup, program, unsigned)
        self.assertIn(unsigned, listed.stderr)
        self.assertNotIn(program + "\n", listed.stderr)
        self.assertEqual(run(CHECK_SIGNED, os.path.join(self.scratch, "password")).returncode, 2)

    def test_a_wrong_password_or_no_certificate_changes_nothing(self):
        path = self.copy(PROGRAM)
        with open(PROGRAM, "rb") as file:
            original = file.read()
        wrong = os.path.join(self.scratch, "wrong")
        with open(wrong, "w", encoding="utf-8") as file:
            file.write("not the password\n")
        cases = {
            "wrong password": (dict(self.env, KELVOR_SIGN_PASSWORD_FILE=wrong), "signing"),
            "no certificate named": ({key: value for key, value in self.env.items() if key != "KELVOR_SIGN_PFX"},
                                     "KELVOR_SIGN_PFX"),
            "certificate missing": (dict(self.env, KELVOR_SIGN_PFX=os.path.join(self.scratch, "none.pfx")),
                                    "cannot read the certificate"),
        }
        for name, (env, message) in cases.items():
            with self.subTest(name):
                signed = run(SIGN_FILE, path, env=env)
                self.assertNotEqual(signed.returncode, 0)
                self.assertIn("sign-file: ", signed.stderr)
                self.assertIn(message, signed.stderr)
                with open(path, "rb") as file:
                    self.assertTrue(file.read() == original, "the file was changed")


if __name__ == "__main__":
    SIGN_FILE, PROGRAM, SETUP, CHECK_SIGNED = (os.path.abspath(argument) for argument in sys.argv[1:5])
    unittest.main(argv=sys.argv[:1], verbosity=2)
