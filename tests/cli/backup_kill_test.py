"""`kelvor` killed at random moments while it configures and restores a large file.

Each round starts the real program (`kelvor call configure_tool -` or `kelvor call restore_backup`) on
a 2 MiB configuration, so that its writes take a while, and kills it with SIGKILL after a random delay.
Afterwards the target must be whole, every backup the store lists as whole must be a whole copy whose
record matches its bytes, every backup file that is not whole must be listed as damaged, and the user's
original file must still be there in a whole, marked first backup.

    python3 backup_kill_test.py <kelvor>
"""

import hashlib
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import tomllib
import unittest

KELVOR = None

PADDING_LINES = 2 * 1024 * 1024 // 64
PADDING = "".join(f"# {i:08d} settings kept by the user, which configure never touches"[:63] + "\n"
                  for i in range(PADDING_LINES))
ORIGINAL = PADDING + 'model = "the-users-own"\n'
ROUNDS = 60


def whole_config(text):
    """A configuration is whole when it parses and still holds every line of the user's comments."""
    try:
        tomllib.loads(text)
    except (tomllib.TOMLDecodeError, UnicodeDecodeError):
        return False
    return PADDING in text


class BackupKills(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kelvor-kills-")
        self.home = os.path.join(self.root, "home")
        self.data = os.path.join(self.root, "data")
        self.target = os.path.join(self.home, ".codex", "config.toml")
        self.store = os.path.join(self.data, "kelvor-toolbox", "backups", "codex")
        os.makedirs(os.path.dirname(self.target))
        os.makedirs(self.data)
        with open(self.target, "w", encoding="utf-8") as out:
            out.write(ORIGINAL)
        self.env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=self.data, XDG_CONFIG_HOME=os.path.join(self.root, "config"))

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def run_whole(self, command, argument):
        result = subprocess.run([KELVOR, "call", command, "-"], input=json.dumps(argument), capture_output=True,
                                text=True, env=self.env, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr + result.stdout)
        return json.loads(result.stdout)

    def listed(self):
        return self.run_whole("list_backups", {"toolId": "codex"})

    def configure_argument(self, i):
        return {"toolId": "codex", "apiKey": f"sk-kill-{i:06d}-0123456789", "model": f"model-{i % 3}"}

    def test_kills_never_leave_a_damaged_backup_unreported(self):
        # One uninterrupted run of each kind gives the length of a write, which the kills spread over.
        began = time.monotonic()
        self.run_whole("configure_tool", self.configure_argument(0))
        span = time.monotonic() - began
        rng = random.Random(38)
        kills = 0
        cut_in_backup = 0
        for i in range(1, ROUNDS + 1):
            whole = [entry for entry in self.listed() if not entry.get("damaged", False)]
            if i % 3 == 0 and whole:
                command, argument = "restore_backup", {"path": rng.choice(whole)["path"]}
            else:
                command, argument = "configure_tool", self.configure_argument(i)
            present = set(os.listdir(self.store)) if os.path.isdir(self.store) else set()
            process = subprocess.Popen([KELVOR, "call", command, "-"], stdin=subprocess.PIPE,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env)
            process.stdin.write(json.dumps(argument).encode())
            process.stdin.close()
            if i % 2 == 0:
                # Anywhere in the run.
                time.sleep(rng.uniform(0, span * 1.2))
            else:
                # While the backup is being written: a backup takes a few milliseconds of a run that takes
                # a hundred or more, so random moments alone would seldom land there.
                self.wait_for_store_change(process, present, span * 2)
                time.sleep(rng.uniform(0, 0.004))
            if process.poll() is None:
                process.send_signal(signal.SIGKILL)
                kills += 1
            process.wait()
            if os.path.isdir(self.store):
                names = os.listdir(self.store)
                # What only a backup write cut short leaves: its temporary file, or a record whose
                # backup never arrived.
                if any(name.endswith(".tmp") or (name.endswith(".sha256") and name[:-7] not in names)
                       for name in names):
                    cut_in_backup += 1
            with open(self.target, encoding="utf-8") as file:
                self.assertTrue(whole_config(file.read()), f"the target is damaged after round {i}")
        self.check_store()
        self.assertGreater(kills, ROUNDS // 3, "most rounds should have been cut short")
        self.assertGreater(cut_in_backup, 0, "no kill landed while a backup was being written")

        # The next write sweeps what the killed ones left behind.
        self.run_whole("configure_tool", self.configure_argument(ROUNDS + 1))
        self.check_store()
        for folder in (self.store, os.path.dirname(self.target)):
            leftovers = [name for name in os.listdir(folder) if name.endswith(".tmp")]
            self.assertEqual(leftovers, [], folder)

    def wait_for_store_change(self, process, present, limit):
        """Returns once a file appears in the store that was not there before, or the program ends."""
        deadline = time.monotonic() + limit
        while process.poll() is None and time.monotonic() < deadline:
            if os.path.isdir(self.store) and set(os.listdir(self.store)) - present:
                return

    def check_store(self):
        entries = {entry["path"]: entry for entry in self.listed()}
        self.assertTrue(entries, "the store lists the backups")
        backups = [os.path.join(self.store, name) for name in os.listdir(self.store)
                   if name.startswith("config.toml.") and name.endswith(".bak")]
        self.assertEqual(sorted(entries), sorted(backups), "every backup file is listed")
        contents = {}
        for path in backups:
            with open(path, "rb") as file:
                contents[path] = file.read()
            if not whole_config(contents[path].decode("utf-8", "replace")):
                self.assertTrue(entries[path].get("damaged", False), f"{path} is not whole but listed as whole")
        original_kept = False
        for path, data in contents.items():
            if entries[path].get("damaged", False):
                continue
            with open(path + ".sha256", encoding="ascii") as record:
                self.assertEqual(record.read(), f"{len(data)} {hashlib.sha256(data).hexdigest()}\n", path)
            if data.decode("utf-8") == ORIGINAL and os.path.exists(path + ".first"):
                original_kept = True
        self.assertTrue(original_kept, "the user's original survives in a whole, marked first backup")


if __name__ == "__main__":
    KELVOR = sys.argv.pop(1)
    unittest.main()
