"""The completion scripts and manual pages the package installs, loaded by the real programs.

bash, zsh and fish each load their script the way they load an installed one and must complete
`kelvor k` to `keys`, and a few more places of the table; `man -l` must render both pages without a
warning and whatis must read their NAME lines.

    python3 shells_test.py <folder written by kelvor-docs>
"""

import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

DOCS = None

# A command line typed so far, and a candidate the shell must offer for its last word.
CASES = [
    ("kelvor k", "keys"),
    ("kelvor keys cr", "create"),
    ("kelvor keys create --q", "--quota"),
    ("kelvor configure cod", "codex"),
    ("kelvor launch --re", "--resume"),
    ("kelvor completion fi", "fish"),
    ("kelvor call get_o", "get_overview"),
]


def run(*command, **options):
    return subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL, **options)


def with_fake_kelvor(test):
    """A PATH whose `kelvor` answers the scripts' question for distribution names (as kelvor does on
    Windows with two distributions) and fails for anything else."""
    folder = tempfile.mkdtemp(prefix="kelvor-fake-")
    test.addCleanup(shutil.rmtree, folder)
    program = os.path.join(folder, "kelvor")
    with open(program, "w") as out:
        out.write('#!/bin/sh\n[ "$*" = "__complete-wsl" ] || exit 2\nprintf \'Ubuntu\\nDebian\\n\'\n')
    os.chmod(program, 0o755)
    return dict(os.environ, PATH=folder + os.pathsep + os.environ.get("PATH", ""))


@unittest.skipUnless(shutil.which("bash"), "bash is not installed")
class Bash(unittest.TestCase):
    def complete(self, line, env=None):
        words = line.split(" ")
        script = (f"source {DOCS}/kelvor\n"
                  f"COMP_WORDS=({' '.join(words)}); COMP_CWORD={len(words) - 1}\n"
                  "_kelvor; for w in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$w\"; done\n")
        result = run(shutil.which("bash"), "--norc", "-c", script, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.splitlines()

    def test_the_script_registers_and_completes(self):
        registered = run("bash", "--norc", "-c", f"source {DOCS}/kelvor; complete -p kelvor")
        self.assertEqual(registered.stdout.strip(), "complete -F _kelvor kelvor", registered.stderr)
        for line, expected in CASES:
            self.assertIn(expected, self.complete(line), line)
        self.assertEqual(self.complete("kelvor k"), ["keys"])
        self.assertEqual(self.complete("kelvor keys enable "), [], "key ids would need the network")
        # configure offers only the tools it can configure; install offers every tool.
        self.assertNotIn("openclaw", self.complete("kelvor configure "))
        self.assertIn("codex", self.complete("kelvor configure "))
        self.assertIn("openclaw", self.complete("kelvor install "))

    def test_distribution_names_after_wsl(self):
        env = with_fake_kelvor(self)
        for line in ("kelvor configure codex --wsl U", "kelvor doctor --wsl U", "kelvor backups --wsl U"):
            self.assertEqual(self.complete(line, env), ["Ubuntu"], line)
        self.assertEqual(sorted(self.complete("kelvor launch codex --wsl ", env)), ["Debian", "Ubuntu"])
        # Without names (no WSL, or no kelvor to ask) nothing is offered, and nothing fails.
        self.assertEqual(self.complete("kelvor doctor --wsl ", dict(os.environ, PATH="/nonexistent")), [])

    def test_folders_and_files_where_the_table_says(self):
        folder = tempfile.mkdtemp(prefix="kelvor-complete-")
        self.addCleanup(shutil.rmtree, folder)
        os.mkdir(os.path.join(folder, "工作 目录"))
        open(os.path.join(folder, "备份.toml"), "w").close()
        self.assertEqual(self.complete(f"kelvor launch --dir {folder}/"), [f"{folder}/工作 目录"])
        self.assertEqual(sorted(self.complete(f"kelvor backups restore {folder}/")),
                         [f"{folder}/备份.toml", f"{folder}/工作 目录"])


@unittest.skipUnless(shutil.which("fish"), "fish is not installed")
class Fish(unittest.TestCase):
    def test_the_script_completes_with_descriptions(self):
        for line, expected in CASES:
            result = run("fish", "--no-config", "-c", f"source {DOCS}/kelvor.fish; complete -C '{line}'")
            self.assertEqual(result.returncode, 0, result.stderr)
            offered = [entry.split("\t")[0] for entry in result.stdout.splitlines()]
            self.assertIn(expected, offered, line)
        result = run("fish", "--no-config", "-c", f"source {DOCS}/kelvor.fish; complete -C 'kelvor k'")
        self.assertEqual(result.stdout, "keys\t列出 API 密钥\n")

    def test_distribution_names_after_wsl(self):
        result = run("fish", "--no-config", "-c", f"source {DOCS}/kelvor.fish; complete -C 'kelvor doctor --wsl '",
                     env=with_fake_kelvor(self))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(entry.split("\t")[0] for entry in result.stdout.splitlines()), ["Debian", "Ubuntu"])


@unittest.skipUnless(shutil.which("zsh"), "zsh is not installed")
class Zsh(unittest.TestCase):
    """An interactive zsh on a pseudo-terminal with the script in its fpath, as compinit finds an
    installed one: Tab is pressed and the edited line is read back from the terminal."""

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="kelvor-zsh-")
        self.addCleanup(shutil.rmtree, self.home)
        env = with_fake_kelvor(self)
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execvpe("zsh", ["zsh", "-f", "-i"], dict(env, TERM="dumb", PS1="> ", HOME=self.home))
        self.addCleanup(self.stop)
        os.write(self.fd, f"fpath=({DOCS} $fpath); autoload -U compinit; compinit -u -D; echo READY\n".encode())
        self.read_until(rb"\nREADY\r\n")

    def stop(self):
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        os.close(self.fd)

    def read_until(self, pattern, seconds=20):
        output = b""
        deadline = time.time() + seconds
        while time.time() < deadline and not re.search(pattern, output):
            ready, _, _ = select.select([self.fd], [], [], 0.2)
            if ready:
                try:
                    output += os.read(self.fd, 4096)
                except OSError:  # the shell is gone
                    break
        return output

    def test_tab_completes_the_line(self):
        os.write(self.fd, b"kelvor k\t")
        self.assertIn(b"kelvor keys ", self.read_until(rb"kelvor keys "))
        os.write(self.fd, b"\x15kelvor configure cod\t")
        self.assertIn(b"kelvor configure codex ", self.read_until(rb"codex "))
        os.write(self.fd, b"\x15kelvor launch --re\t")
        self.assertIn(b"--resume", self.read_until(rb"--resume"))
        os.write(self.fd, b"\x15kelvor doctor --wsl Ub\t")
        self.assertIn(b"kelvor doctor --wsl Ubuntu ", self.read_until(rb"Ubuntu "))


class ManualPages(unittest.TestCase):
    def test_both_pages_render_without_warnings(self):
        env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80")
        for page, name_line, must_show in (
                ("kelvor.1.gz", "kelvor - KELVOR 工具箱的命令行", "kelvor completion (bash | zsh | fish)"),
                ("kelvor-toolbox.1.gz", "kelvor-toolbox - KELVOR 工具箱桌面应用", "--version")):
            path = os.path.join(DOCS, page)
            checked = run("man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", path, env=env)
            self.assertEqual((checked.returncode, checked.stderr), (0, ""), page)
            shown = run("man", "-l", path, env=env)
            self.assertEqual(shown.returncode, 0, shown.stderr)
            self.assertIn(must_show, re.sub(r".\x08", "", shown.stdout), page)
            whatis = run("lexgrog", path)
            self.assertEqual(whatis.stdout.strip(), f'{path}: "{name_line}"')


if __name__ == "__main__":
    DOCS = os.path.abspath(sys.argv[1])
    unittest.main(argv=sys.argv[:1], verbosity=2)
