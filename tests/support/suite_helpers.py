"""Small helpers the Python test suites share."""

import time


def windows_path(path):
    """A Linux path as Wine's programs see it, on the Z: drive."""
    return "Z:" + path.replace("/", "\\")


def wait_for(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.1)


def read_lines(path):
    """The lines of a UTF-8 file; none while it does not exist yet."""
    try:
        with open(path, encoding="utf-8") as file:
            return file.read().splitlines()
    except FileNotFoundError:
        return []
