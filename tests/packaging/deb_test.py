"""The Debian package, checked with Debian's own tools and installed into a throw-away root.

dpkg installs the package into an empty folder, then removes it again. In between the files must be
in place, the desktop entry and the AppStream description must validate, and the packaged programs
must run. lintian must report no error and no warning; the package has no maintainer scripts (the
desktop's caches follow through the triggers of the packages that own them) and packing it twice
gives the same bytes. One run of the installed app under a private X server and D-Bus session sees
the package upgraded and then removed beneath it.

    python3 deb_test.py <kelvor-toolbox_….deb> <CPackConfig.cmake> <changelog> [optimized]
"""

import filecmp
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

DEB = None
CPACK_CONFIG = None
CHANGELOG = None
OPTIMIZED = False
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
    "usr/share/man/man1/kelvor.1.gz",
    "usr/share/man/man1/kelvor-toolbox.1.gz",
    "usr/share/bash-completion/completions/kelvor",
    "usr/share/zsh/vendor-completions/_kelvor",
    "usr/share/fish/vendor_completions.d/kelvor.fish",
]
APP_ID = "com.zanthorix.toolbox"


def run(*command, **options):
    return subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL, **options)


def make_root():
    """An empty root folder with an empty dpkg database, removed at the end of the test."""
    root = tempfile.mkdtemp(prefix="kelvor-deb-root-")
    admin = os.path.join(root, "var", "lib", "dpkg")
    for folder in ("info", "updates", "triggers"):
        os.makedirs(os.path.join(admin, folder))
    for name in ("status", "available"):
        open(os.path.join(admin, name), "w").close()
    os.makedirs(os.path.join(root, "var", "log"))
    return root


def dpkg_in(root):
    # The root holds no libraries, so the dependencies cannot be met there: the programs use the host's.
    return ["dpkg", f"--root={root}", "--force-script-chrootless", "--force-depends", "--force-not-root"]


def files_under(root):
    """Every file and link below root, apart from dpkg's own records."""
    found = []
    for folder, _, names in os.walk(root):
        relative = os.path.relpath(folder, root)
        if relative.split(os.sep)[:3] == ["var", "lib", "dpkg"] or relative.split(os.sep)[:2] == ["var", "log"]:
            continue
        found += [os.path.join(relative, name) for name in names]
    return found


class DebianPackage(unittest.TestCase):
    def test_control_fields(self):
        fields = run("dpkg-deb", "--field", DEB, "Package", "Version", "Architecture", "Depends", "Recommends",
                     "Maintainer")
        self.assertEqual(fields.returncode, 0, fields.stderr)
        control = dict(line.split(": ", 1) for line in fields.stdout.splitlines())
        self.assertEqual(os.path.basename(DEB), "kelvor-toolbox_0.1.0_amd64.deb")
        self.assertEqual((control["Package"], control["Version"], control["Architecture"]),
                         ("kelvor-toolbox", "0.1.0", "amd64"))
        # Computed from the programs' libraries, but for libcurl, which is loaded on first use.
        for library in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libsecret-1-0", "libcurl4 (>= 7.85.0)", "libc6"):
            self.assertIn(library, control["Depends"])
        self.assertEqual(control["Recommends"], "gnome-keyring")

    def test_no_maintainer_scripts(self):
        listing = run("dpkg-deb", "--ctrl-tarfile", DEB)
        members = subprocess.run(["tar", "-t"], input=subprocess.run(["dpkg-deb", "--ctrl-tarfile", DEB],
                                                                     capture_output=True).stdout,
                                 capture_output=True).stdout.decode().split()
        self.assertEqual(listing.returncode, 0)
        self.assertEqual(sorted(name for name in members if not name.endswith("/")), ["./control", "./md5sums"])

    def test_lintian_reports_no_errors_warnings_or_hardening_tags(self):
        result = run("lintian", "--pedantic", "-I", "--no-tag-display-limit", DEB)
        problems = [line for line in result.stdout.splitlines() if line.startswith(("E: ", "W: "))]
        self.assertEqual(problems, [], result.stdout)
        hardening = [line for line in result.stdout.splitlines() if " hardening-" in line]
        if not OPTIMIZED:
            # A Debug build cannot fortify libc calls (that needs optimisation); everything else holds.
            hardening = [line for line in hardening if " hardening-no-fortify-functions " not in line]
        self.assertEqual(hardening, [], result.stdout)

    def test_packing_twice_gives_the_same_bytes(self):
        timestamp = run("dpkg-parsechangelog", "-l", CHANGELOG, "-S", "Timestamp").stdout.strip()
        env = dict(os.environ, SOURCE_DATE_EPOCH=timestamp)
        packages = []
        for attempt in range(2):
            folder = tempfile.mkdtemp(prefix="kelvor-deb-again-")
            self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
            made = run("cpack", "-G", "DEB", "--config", CPACK_CONFIG, "-B", folder, env=env)
            self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
            packages += glob.glob(os.path.join(folder, "*.deb"))
            time.sleep(1.1)  # every time stamp the run makes itself would differ
        self.assertEqual(len(packages), 2)
        self.assertTrue(filecmp.cmp(packages[0], packages[1], shallow=False), "the two packages differ")

    def test_install_into_a_throw_away_root_and_remove(self):
        root = make_root()
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        dpkg = dpkg_in(root)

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
        with self.subTest("the AppStream description validates and names this version"):
            metainfo = os.path.join(root, "usr/share/metainfo/com.zanthorix.toolbox.metainfo.xml")
            validate = run("appstreamcli", "validate", "--no-net", metainfo)
            self.assertEqual(validate.returncode, 0, validate.stdout + validate.stderr)
            with open(metainfo, encoding="utf-8") as file:
                self.assertIn('<release version="0.1.0" date="2025-01-01"/>', file.read())
        with self.subTest("the packaged programs answer without a display"):
            no_display = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            for program, line in (("kelvor", "kelvor 0.1.0"), ("kelvor-toolbox", "KELVOR 工具箱 0.1.0")):
                for option in ("--version", "-V"):
                    result = run(os.path.join(root, "usr", "bin", program), option, env=no_display)
                    self.assertEqual((result.returncode, result.stdout), (0, line + "\n"), result.stderr)
            result = run(os.path.join(root, "usr", "bin", "kelvor"), "--help")
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertIn("call", result.stdout)

        removed = run(*dpkg, "--purge", "kelvor-toolbox")
        self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)
        with self.subTest("removal takes every file away"):
            self.assertEqual(files_under(root), [])


class RunningApp(unittest.TestCase):
    """The installed app, started from the throw-away root under a private X server and session bus,
    while dpkg upgrades the package and then removes it."""

    def setUp(self):
        self.root = make_root()
        self.home = tempfile.mkdtemp(prefix="kelvor-deb-home-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        self.processes = []
        self.addCleanup(self.stop_processes)
        xvfb = self.start(["Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x900x24"])
        display = xvfb.stdout.readline().strip()
        bus = self.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"])
        address = bus.stdout.readline().strip()
        self.assertTrue(display and address, "Xvfb or dbus-daemon did not start")
        self.env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "XDG_RUNTIME_DIR")}
        self.env.update(DISPLAY=f":{display}", DBUS_SESSION_BUS_ADDRESS=address, HOME=self.home,
                        XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                        XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
                        XDG_CACHE_HOME=os.path.join(self.home, ".cache"), GDK_BACKEND="x11")

    def start(self, command, **options):
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True, **options)
        self.processes.append(process)
        return process

    def stop_processes(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.kill()
            process.wait()
            process.stdout.close()

    def app_owns_its_name(self):
        asked = run("dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                    "org.freedesktop.DBus.NameHasOwner", f"string:{APP_ID}", env=self.env)
        return "boolean true" in asked.stdout

    def wait_for(self, condition, what, seconds=90):
        deadline = time.time() + seconds
        while time.time() < deadline:
            if condition():
                return
            time.sleep(0.2)
        self.fail(f"timed out waiting until {what}")

    def test_upgrade_and_removal_while_the_app_runs(self):
        dpkg = dpkg_in(self.root)
        self.assertEqual(run(*dpkg, "--install", DEB).returncode, 0)
        # The user's own data, which neither upgrade nor removal may touch.
        own = os.path.join(self.home, ".codex", "config.toml")
        os.makedirs(os.path.dirname(own))
        with open(own, "w", encoding="utf-8") as file:
            file.write('model = "o3"\n')

        # A newer package of the same programs: only the version differs.
        unpacked = tempfile.mkdtemp(prefix="kelvor-deb-newer-")
        self.addCleanup(shutil.rmtree, unpacked, ignore_errors=True)
        self.assertEqual(run("dpkg-deb", "-R", DEB, os.path.join(unpacked, "tree")).returncode, 0)
        control = os.path.join(unpacked, "tree", "DEBIAN", "control")
        with open(control, encoding="utf-8") as file:
            text = file.read().replace("Version: 0.1.0\n", "Version: 0.1.1\n")
        with open(control, "w", encoding="utf-8") as file:
            file.write(text)
        newer = os.path.join(unpacked, "kelvor-toolbox_0.1.1_amd64.deb")
        built = run("dpkg-deb", "--root-owner-group", "-b", os.path.join(unpacked, "tree"), newer)
        self.assertEqual(built.returncode, 0, built.stderr)

        program = os.path.join(self.root, "usr", "bin", "kelvor-toolbox")
        app = self.start([program], env=self.env, cwd=self.home)
        self.wait_for(self.app_owns_its_name, "the app runs")

        upgraded = run(*dpkg, "--install", newer)
        self.assertEqual(upgraded.returncode, 0, upgraded.stdout + upgraded.stderr)
        version = run("dpkg-query", f"--admindir={self.root}/var/lib/dpkg", "-W", "-f", "${Version}", "kelvor-toolbox")
        self.assertEqual(version.stdout, "0.1.1")
        self.assertIsNone(app.poll(), "the running app survives the upgrade")
        self.assertTrue(os.readlink(f"/proc/{app.pid}/exe").endswith(" (deleted)"),
                        "the app keeps running the old program while the new one is in place")
        # A second start of the new program hands its arguments to the running app and ends.
        second = run(program, "plexuna://oauth/callback?code=c&state=s", env=self.env, timeout=60)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertIsNone(app.poll())
        self.assertTrue(self.app_owns_its_name())

        removed = run(*dpkg, "--remove", "kelvor-toolbox")
        self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)
        self.assertEqual(files_under(self.root), [], "nothing of ours is left")
        with open(own, encoding="utf-8") as file:
            self.assertEqual(file.read(), 'model = "o3"\n')
        self.assertIsNone(app.poll(), "the running app survives the removal")

        # Closed as a session ending closes it: as the tray's quit item does, with status 0.
        app.send_signal(signal.SIGTERM)
        self.assertEqual(app.wait(timeout=60), 0)
        self.assertFalse(self.app_owns_its_name())


if __name__ == "__main__":
    DEB = os.path.abspath(sys.argv[1])
    CPACK_CONFIG = os.path.abspath(sys.argv[2])
    CHANGELOG = os.path.abspath(sys.argv[3])
    OPTIMIZED = sys.argv[4:] == ["optimized"]
    unittest.main(argv=sys.argv[:1], verbosity=2)
