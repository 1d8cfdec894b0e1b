"""A Wine prefix of a suite's own, for the suites that show windows under their own virtual display.

Wine's desktop process belongs to a prefix and keeps the display and screen size of whichever program
started it first. In the prefix the whole Windows lane shares, a suite's windows could meet the
1024x768 screen of a suite that ran with no display, or no usable display at all. A suite calls
start() before its first Wine program, under the display it runs in, and stop() at its end.
"""

import os
import shutil
import subprocess
import tempfile


def start(wine_run):
    """Makes a fresh prefix in a scratch folder and points this process's environment, and so every
    Wine program the suite starts through wine_run, at it. The prefix's server stays up until stop(),
    so the services one call starts do not hold the output pipes of a later call open. Returns the
    scratch folder."""
    folder = tempfile.mkdtemp(prefix="kelvor-wine-prefix-")
    os.environ.pop("WINEPREFIX", None)
    os.environ["KELVOR_WINEPREFIX"] = os.path.join(folder, "prefix")
    subprocess.run([wine_run, "wineboot", "-i"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=300, check=True)
    server_env = dict(os.environ, WINEPREFIX=os.environ["KELVOR_WINEPREFIX"])
    subprocess.run(["wineserver", "-w"], env=server_env, stdin=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-p"], env=server_env, check=True, stdin=subprocess.DEVNULL)
    return folder


def stop(folder):
    """Ends the prefix's server and every program still running in it, and removes the prefix."""
    subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=os.path.join(folder, "prefix")),
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shutil.rmtree(folder, ignore_errors=True)


def module_fixtures(wine_run):
    """setUpModule and tearDownModule for a suite that runs in a prefix of its own; wine_run() gives
    the wine-run script once the suite has read it from its arguments."""
    folders = []

    def set_up():
        folders.append(start(wine_run()))

    def tear_down():
        while folders:
            stop(folders.pop())

    return set_up, tear_down
