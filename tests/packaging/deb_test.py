"""The Debian package, checked with Debian's own tools and installed into a throw-away root.

dpkg installs the package into an empty folder (its maintainer scripts run outside a chroot, with
DPKG_ROOT naming the folder, as they do for any installation into another root), then removes it
again. In between the files must be in place, the desktop entry and the AppStream description must
validate, the desktop's MIME cache must name the entry for plexuna: links, and the packaged `kelvor`
must run. lintian must report no errors.

    python3 deb_test.py <kelvor-toolbox_….deb>
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

DEB = None
FILES = [
    "usr/bin/kelvor-toolbox",
    "usr/bin/kelvor",
    "usr/share/applications/kelvor-toolbox.desktop",
    "usr/share/metainfo/com.zanthorix.toolbox.metainfo.xml",
    "usr/share/icons/hicolor/32x32/apps/kelvor-toolbox.png",
    "usr/share/icons/hicolor/128x128/apps/kelvor-toolbox.png",
    "usr/share/icons/hicolor/256x256/apps/kelvor-toolbox.png",
    "usr/share/icons/hicolor/scalable/apps/kelvor-toolbox.svg",
    "usr/share/doc/kelvor-toolbox/copyright",
    "usr/share/doc/kelvor-toolbox/changelog.gz",
]
SCHEME_LINE = "x-scheme-handler/plexuna=kelvor-toolbox.desktop;"


def run(*command, **options):
    return subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL, **options)


class DebianPackage(unittest.TestCase):
    def test_control_fields(self):
        fields = run("dpkg-deb", "--field", DEB, "Package", "Version", "Architecture", "Depends", "Maintainer")
        self.assertEqual(fields.returncode, 0, fields.stderr)
        control = dict(line.split(": ", 1) for line in fields.stdout.splitlines())
        self.assertEqual(os.path.basename(DEB), "kelvor-toolbox_0.1.0_amd64.deb")
        self.assertEqual((control["Package"], control["Version"], control["Architecture"]),
                         ("kelvor-toolbox", "0.1.0", "amd64"))
        # Computed from the programs' libraries, not written by hand.
        for library in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libsecret-1-0", "libcurl4", "libc6"):
            self.assertIn(library, control["Depends"])

    def test_lintian_reports_no_errors(self):
        result = run("lintian", "--no-tag-display-limit", DEB)
        errors = [line for line in result.stdout.splitlines() if line.startswith("E: ")]
        self.assertEqual(errors, [], result.stdout)

    def test_install_into_a_throw_away_root_and_remove(self):
        root = tempfile.mkdtemp(prefix="kelvor-deb-root-")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        admin = os.path.join(root, "var", "lib", "dpkg")
        for folder in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(admin, folder))
        for name in ("status", "available"):
            open(os.path.join(admin, name), "w").close()
        os.makedirs(os.path.join(root, "var", "log"))
        # The root holds no libraries, so the dependencies cannot be met there: the programs use the host's.
        dpkg = ["dpkg", f"--root={root}", "--force-script-chrootless", "--force-depends", "--force-not-root"]
        mime_cache = os.path.join(root, "usr", "share", "applications", "mimeinfo.cache")

        installed = run(*dpkg, "--install", DEB)
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        with self.subTest("the files are in place"):
            for name in FILES:
                self.assertTrue(os.path.isfile(os.path.join(root, name)), name)
            for program in ("kelvor", "kelvor-toolbox"):
                self.assertTrue(os.access(os.path.join(root, "usr", "bin", program), os.X_OK), program)
        with self.subTest("the desktop entry validates and declares the scheme"):
            entry = os.path.join(root, "usr/share/applications/kelvor-toolbox.desktop")
            validate = run("desktop-file-validate", entry)
            self.assertEqual(validate.returncode, 0, validate.stdout + validate.stderr)
            with open(entry, encoding="utf-8") as file:
                self.assertIn("MimeType=x-scheme-handler/plexuna;", file.read().splitlines())
        with self.subTest("the AppStream description validates"):
            validate = run("appstreamcli", "validate", "--no-net",
                           os.path.join(root, "usr/share/metainfo/com.zanthorix.toolbox.metainfo.xml"))
            self.assertEqual(validate.returncode, 0, validate.stdout + validate.stderr)
        with self.subTest("the installation refreshed the MIME cache: plexuna: links find the app"):
            with open(mime_cache, encoding="utf-8") as file:
                self.assertIn(SCHEME_LINE, file.read().splitlines())
        with self.subTest("the packaged kelvor runs"):
            result = run(os.path.join(root, "usr", "bin", "kelvor"), "--help")
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertIn("call", result.stdout)

        removed = run(*dpkg, "--purge", "kelvor-toolbox")
        self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)
        with self.subTest("removal takes the files and the scheme away"):
            for name in FILES:
                self.assertFalse(os.path.exists(os.path.join(root, name)), name)
            if os.path.exists(mime_cache):
                with open(mime_cache, encoding="utf-8") as file:
                    self.assertNotIn(SCHEME_LINE, file.read().splitlines())


if __name__ == "__main__":
    DEB = os.path.abspath(sys.argv[1])
    unittest.main(argv=sys.argv[:1], verbosity=2)
