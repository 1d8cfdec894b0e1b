"""`make dist` for real: reproducible, signed when a certificate is given, and a real second version
installed over the first under Wine.

It needs several full release builds, so it is not part of `make test`; `make test-dist` runs it.

1. Two runs of scripts/dist, the release build folders removed in between, give byte-identical files.
2. With a throw-away self-signed code-signing certificate, the setup, the two programs and the
   uninstaller it writes are signed, and osslsigncode verifies them; each carries its version
   information.
3. A setup of 0.1.1, built by overriding the version at configure time, upgrades 0.1.0 in place and
   keeps the user's data; the 0.1.0 setup then refuses to replace it (exit code 2).

    python3 dist_test.py <source folder> <wine-run script>
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = WINE_RUN = None
VERSION = "0.1.0"
NEXT = "0.1.1"
UNINSTALL = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.zanthorix.toolbox"
UNINSTALLER = "Uninstall KELVOR Toolbox.exe"
SETUP = f"KELVOR-Toolbox-{VERSION}-Setup.exe"


def run(*arguments, env=None, cwd=None):
    result = subprocess.run(arguments, cwd=cwd or SOURCE, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(arguments)} failed ({result.returncode}):\n{result.stdout[-4000:]}")
    return result.stdout


def wine(*arguments):
    with tempfile.TemporaryFile() as out:
        status = subprocess.run([WINE_RUN, *arguments], stdout=out, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, timeout=300).returncode
        out.seek(0)
        return status, out.read().decode(errors="replace")


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def version_info(path):
    """The FileVersion and ProductName of a program's version resource, found in its UTF-16 text."""
    with open(path, "rb") as file:
        data = file.read()
    found = {}
    for key in ("FileVersion", "ProductName"):
        match = re.search(re.escape(key.encode("utf-16-le")) + rb"(?:\x00\x00)+((?:[^\x00].|\x00[^\x00])+?)\x00\x00",
                          data, re.S)
        found[key] = match.group(1).decode("utf-16-le", errors="replace") if match else None
    return found


def registered_version():
    status, output = wine("reg", "query", UNINSTALL, "/v", "DisplayVersion")
    match = re.search(r"DisplayVersion\s+REG_SZ\s+(\S+)", output)
    return match.group(1) if status == 0 and match else None


class Dist(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="kelvor-dist-")
        cls.env = {key: value for key, value in os.environ.items() if not key.startswith("KELVOR_SIGN_")}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def dist(self, env=None):
        output = run("scripts/dist", env=env or self.env)
        files = {}
        for name in os.listdir(os.path.join(SOURCE, "dist")):
            with open(os.path.join(SOURCE, "dist", name), "rb") as file:
                files[name] = file.read()
        return output, files

    def test_1_two_runs_give_the_same_bytes(self):
        output, first = self.dist()
        self.assertIn("dist: Windows setup not signed", output)
        self.assertEqual(len([line for line in output.splitlines() if "Windows setup not signed" in line]), 1)
        self.assertIn(SETUP, first)
        kept = os.path.join(self.scratch, "first")
        os.makedirs(kept)
        for name, data in first.items():
            with open(os.path.join(kept, name), "wb") as file:
                file.write(data)
        for folder in ("build/release", "build/windows-release"):
            shutil.rmtree(os.path.join(SOURCE, folder), ignore_errors=True)
        _, second = self.dist()
        self.assertEqual(sorted(first), sorted(second))
        for name in first:
            with self.subTest(name):
                self.assertTrue(first[name] == second[name], f"{name} differs between two runs")

    def test_2_signed(self):
        keys = os.path.join(self.scratch, "keys")
        os.makedirs(keys)
        password = os.path.join(keys, "password")
        with open(password, "w", encoding="utf-8") as file:
            file.write("throw-away\n")
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=KELVOR test",
            "-addext", "keyUsage=digitalSignature", "-addext", "extendedKeyUsage=codeSigning",
            "-keyout", "key.pem", "-out", "cert.pem", cwd=keys)
        run("openssl", "pkcs12", "-export", "-inkey", "key.pem", "-in", "cert.pem", "-out", "cert.pfx",
            "-passout", f"file:{password}", cwd=keys)
        env = dict(self.env, KELVOR_SIGN_PFX=os.path.join(keys, "cert.pfx"), KELVOR_SIGN_PASSWORD_FILE=password)
        output, _ = self.dist(env)
        self.assertIn("dist: Windows programs, uninstaller and setup signed", output)
        self.assertIn("check-signed: ", output)
        # The plug-in DLLs the setup unpacks and loads are signed copies.
        for plugin in ("System.dll", "nsDialogs.dll"):
            with self.subTest(plugin):
                verified = subprocess.run(["osslsigncode", "verify", "-CAfile", os.path.join(keys, "cert.pem"), "-in",
                                           os.path.join(SOURCE, "build", "windows-release", "installer-plugins",
                                                        plugin)], capture_output=True, text=True)
                self.assertIn("Signature verification: ok", verified.stdout, verified.stderr)

        # The programs and the uninstaller as the setup writes them.
        folder = os.path.join(self.scratch, "installed")
        status, log = wine(os.path.join(SOURCE, "dist", SETUP), "/S", "/D=" + windows_path(folder))
        self.assertEqual(status, 0, log)
        self.addCleanup(wine, "reg", "delete", UNINSTALL, "/f")
        files = [os.path.join(SOURCE, "dist", SETUP)] + [
            os.path.join(folder, name) for name in ("kelvor-toolbox.exe", "kelvor.exe", UNINSTALLER)]
        for path in files:
            with self.subTest(os.path.basename(path)):
                verified = subprocess.run(["osslsigncode", "verify", "-CAfile", os.path.join(keys, "cert.pem"),
                                           "-in", path], capture_output=True, text=True)
                self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
                self.assertIn("Signature verification: ok", verified.stdout)
                self.assertEqual(version_info(path)["FileVersion"], VERSION)
                self.assertEqual(version_info(path)["ProductName"], "KELVOR 工具箱")
        wine(os.path.join(folder, UNINSTALLER), "/S", *f"_?={windows_path(folder)}".split(" "))

    def test_3_upgrade_and_downgrade(self):
        # The 0.1.0 setup is the one the first test made; 0.1.1 comes from the same sources with the
        # version overridden at configure time.
        old = os.path.join(SOURCE, "dist", SETUP)
        if not os.path.exists(old):
            run("scripts/dist", env=self.env)
        next_build = os.path.join(SOURCE, "build", "windows-next")
        run("cmake", "--preset", "windows-release", "-B", next_build, f"-DKELVOR_VERSION={NEXT}")
        run("cmake", "--build", next_build, "--target", "installer")
        new = os.path.join(next_build, f"KELVOR-Toolbox-{NEXT}-Setup.exe")

        folder = os.path.join(self.scratch, "upgraded")
        self.addCleanup(wine, "reg", "delete", UNINSTALL, "/f")
        status, log = wine(old, "/S", "/D=" + windows_path(folder))
        self.assertEqual(status, 0, log)
        # The user's data lives outside the program folder: the WebView2 profile stands for it here.
        _, local = wine("cmd", "/c", "echo %LOCALAPPDATA%")
        _, local = wine("winepath", "-u", local.strip())
        note = os.path.join(local.strip(), "KELVOR Toolbox", "WebView2", "dist-test-note")
        os.makedirs(os.path.dirname(note), exist_ok=True)
        with open(note, "w", encoding="utf-8") as file:
            file.write("mine\n")
        self.addCleanup(os.remove, note)
        status, log = wine(new, "/S")
        self.assertEqual(status, 0, log)
        with self.subTest("the upgrade replaces the programs in place and updates the entry"):
            self.assertEqual(version_info(os.path.join(folder, "kelvor-toolbox.exe"))["FileVersion"], NEXT)
            self.assertEqual(version_info(os.path.join(folder, "kelvor.exe"))["FileVersion"], NEXT)
            self.assertEqual(registered_version(), NEXT)
            _, command = wine("reg", "query", r"HKCU\Software\Classes\plexuna\shell\open\command", "/ve")
            self.assertIn(f'"{windows_path(folder)}\\kelvor-toolbox.exe" "%1"', command)
            self.assertTrue(os.path.exists(note))
        with self.subTest("the older setup refuses to replace the newer version"):
            status, _ = wine(old, "/S")
            self.assertEqual(status, 2)
            self.assertEqual(version_info(os.path.join(folder, "kelvor-toolbox.exe"))["FileVersion"], NEXT)
            self.assertEqual(registered_version(), NEXT)
        wine(os.path.join(folder, UNINSTALLER), "/S", *f"_?={windows_path(folder)}".split(" "))


if __name__ == "__main__":
    SOURCE, WINE_RUN = (os.path.abspath(argument) for argument in sys.argv[1:3])
    unittest.main(argv=sys.argv[:1], verbosity=2)
