"""The release sums and their GPG signature, made by scripts/sums as `make dist` makes them.

A throw-away key in a temporary GNUPGHOME signs the sums of a small release folder; gpg must accept
the signature and refuse it once the sums are changed. Without KELVOR_GPG_KEY the sums are written
unsigned and the script says so; a key the keyring does not hold fails before anything is written.

    python3 sums_test.py <scripts/sums>
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SUMS = None


class ReleaseSums(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="kelvor-gpg-")
        self.release = tempfile.mkdtemp(prefix="kelvor-release-")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        self.addCleanup(shutil.rmtree, self.release, ignore_errors=True)
        os.chmod(self.home, 0o700)
        self.env = dict(os.environ, GNUPGHOME=self.home)
        self.env.pop("KELVOR_GPG_KEY", None)
        self.addCleanup(subprocess.run, ["gpgconf", "--kill", "all"], env=self.env, capture_output=True)
        for name, content in (("kelvor-toolbox_0.1.0_amd64.deb", b"deb bytes"), ("KELVOR-Toolbox-0.1.0-Setup.exe", b"exe")):
            with open(os.path.join(self.release, name), "wb") as file:
                file.write(content)

    def run_sums(self, *args, key=None):
        env = dict(self.env, KELVOR_GPG_KEY=key) if key else self.env
        return subprocess.run([SUMS, *args], env=env, capture_output=True, text=True, stdin=subprocess.DEVNULL)

    def gpg(self, *args):
        return subprocess.run(["gpg", "--batch", *args], env=self.env, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL)

    def test_signed_sums_verify_and_a_changed_sum_does_not(self):
        made = self.gpg("--passphrase", "", "--quick-gen-key", "KELVOR release test <release@kelvor.invalid>",
                        "ed25519", "sign", "never")
        self.assertEqual(made.returncode, 0, made.stderr)
        signed = self.run_sums(self.release, key="release@kelvor.invalid")
        self.assertEqual(signed.returncode, 0, signed.stdout + signed.stderr)
        sums = os.path.join(self.release, "SHA256SUMS")
        checked = subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=self.release,
                                 capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        with open(sums, encoding="utf-8") as file:
            self.assertEqual(len(file.read().splitlines()), 2, "the sums name the release files only")
        verified = self.gpg("--verify", sums + ".asc", sums)
        self.assertEqual(verified.returncode, 0, verified.stderr)
        self.assertIn("Good signature", verified.stderr)

        with open(sums, "a", encoding="utf-8") as file:
            file.write("0" * 64 + "  extra\n")
        self.assertNotEqual(self.gpg("--verify", sums + ".asc", sums).returncode, 0)

    def test_without_a_key_the_sums_are_unsigned_and_a_missing_key_stops_everything(self):
        unsigned = self.run_sums(self.release)
        self.assertEqual(unsigned.returncode, 0, unsigned.stderr)
        self.assertEqual(unsigned.stdout, "dist: SHA256SUMS not signed (set KELVOR_GPG_KEY to sign it)\n")
        self.assertTrue(os.path.isfile(os.path.join(self.release, "SHA256SUMS")))
        self.assertFalse(os.path.exists(os.path.join(self.release, "SHA256SUMS.asc")))

        os.remove(os.path.join(self.release, "SHA256SUMS"))
        for args in (["--check-key"], [self.release]):
            missing = self.run_sums(*args, key="nobody@kelvor.invalid")
            self.assertEqual(missing.returncode, 1, args)
            self.assertIn("KELVOR_GPG_KEY names no secret key", missing.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.release, "SHA256SUMS")))


if __name__ == "__main__":
    SUMS = os.path.abspath(sys.argv[1])
    unittest.main(argv=sys.argv[:1], verbosity=2)
