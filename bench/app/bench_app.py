"""Whole-app measurements, in one run, against a bare GTK window with a WebKitGTK view on about:blank:

- start-up: time from exec to the first frame painted after the page loaded, median of several
  alternating starts, as a ratio app / bare;
- memory: summed proportional set size (PSS) of the process tree (UI process and WebKit's processes)
  a moment after that frame, as a ratio app / bare;
- bridge: round trip of a cheap command through the real bridge (1,000 in a row, and the wall time
  of 500 sent at once), driven through WebKitWebDriver.

Run inside Xvfb and a private D-Bus session:
    xvfb-run -a dbus-run-session -- python3 bench_app.py <kelvor-toolbox> <bare-webview>
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "app"))
import webdriver_smoke  # noqa: E402  (the small WebDriver client)

STARTS = 5
SETTLE_SECONDS = 2.0


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            continue
    tree, pending = [], [root]
    while pending:
        pid = pending.pop()
        tree.append(pid)
        pending.extend(children.get(pid, []))
    return tree


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as rollup:
                for line in rollup:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            continue
    return total


def measure_start(program, scratch):
    trace = os.path.join(scratch, "trace")
    if os.path.exists(trace):
        os.remove(trace)
    env = dict(os.environ, HOME=scratch, XDG_DATA_HOME=os.path.join(scratch, "data"),
               XDG_CACHE_HOME=os.path.join(scratch, "cache"), KELVOR_TEST_TRACE=trace)
    started = time.monotonic()
    process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = started + 60
        frame = None
        while frame is None:
            if time.monotonic() > deadline:
                raise RuntimeError(f"{program}: no first frame")
            time.sleep(0.01)
            try:
                with open(trace) as lines:
                    for line in lines:
                        if line.startswith("first-frame "):
                            frame = int(line.split()[1]) / 1e6
            except FileNotFoundError:
                pass
        time.sleep(SETTLE_SECONDS)
        memory = pss_kib(descendants(process.pid))
        return frame - started, memory
    finally:
        process.terminate()
        process.wait(timeout=20)


def bridge_round_trips(app, scratch):
    port = webdriver_smoke.free_port()
    env = dict(os.environ, HOME=scratch)
    driver_process = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    driver = webdriver_smoke.WebDriver(port)
    try:
        deadline = time.monotonic() + 20
        while True:
            try:
                driver.call("GET", "/status", timeout=2)
                break
            except (OSError, AssertionError):
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
        driver.start(app, ["--automation"])
        while not driver.execute("return typeof window.kelvorBridge === 'object' && document.readyState === 'complete';"):
            time.sleep(0.1)
        return driver.execute_async("""
            const done = arguments[0];
            const bridge = window.kelvorBridge;
            (async () => {
              // The page's clock is coarsened to whole milliseconds, so calls are timed in batches of 20:
              // 50 batches make the 1,000 calls, and the median batch gives the median per call.
              const batches = [];
              const all = performance.now();
              for (let b = 0; b < 50; b++) {
                const t = performance.now();
                for (let i = 0; i < 20; i++) await bridge.invoke('cancel_browser_login', {});
                batches.push((performance.now() - t) / 20);
              }
              const mean = (performance.now() - all) / 1000;
              batches.sort((a, b) => a - b);
              const t = performance.now();
              await Promise.all(Array.from({ length: 500 }, () => bridge.invoke('cancel_browser_login', {})));
              return { median: (batches[24] + batches[25]) / 2, mean, burst: performance.now() - t };
            })().then(done, (e) => done({ error: String(e) }));
        """)
    finally:
        driver.stop()
        driver_process.terminate()
        driver_process.wait(timeout=20)


def main():
    app, bare = sys.argv[1], sys.argv[2]
    scratch = tempfile.mkdtemp(prefix="kelvor-bench-app-")
    try:
        results = {"app": [], "bare": []}
        for _ in range(STARTS):
            for name, program in (("bare", bare), ("app", app)):
                results[name].append(measure_start(program, scratch))
        start = {name: statistics.median(t for t, _ in runs) for name, runs in results.items()}
        memory = {name: statistics.median(m for _, m in runs) for name, runs in results.items()}
        print(f"start-up to first frame (median of {STARTS}): app {start['app'] * 1000:.0f} ms, "
              f"bare {start['bare'] * 1000:.0f} ms, ratio {start['app'] / start['bare']:.2f}")
        print(f"PSS of the process tree (median of {STARTS}): app {memory['app'] / 1024:.1f} MiB, "
              f"bare {memory['bare'] / 1024:.1f} MiB, ratio {memory['app'] / memory['bare']:.2f}")
        trips = bridge_round_trips(app, scratch)
        if "error" in trips:
            raise RuntimeError(trips["error"])
        print(f"bridge round trip of cancel_browser_login: median {trips['median']:.3f} ms "
              f"(batches of 20), mean {trips['mean']:.3f} ms (1,000 in a row); 500 at once {trips['burst']:.1f} ms")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
