"""Whole-app measurements, in one run, against a bare GTK window with a WebKitGTK view on about:blank:

- start-up: time from exec to the first frame painted after the page loaded, median of several
  alternating starts, as a ratio app / bare; and for the app, the time to the first frame painted with
  the interface's first screen rendered (after its first bridge call), against the bare first frame;
- memory: summed proportional set size (PSS) of the process tree (UI process and WebKit's processes)
  a moment after that frame, as a ratio app / bare, and where it lives: per process (UI, web, network)
  and per kind of mapping (the program file, libraries, fonts, anonymous memory — the JavaScript and
  malloc heaps —, shared buffers, other files);
- processor time of the whole process tree (children that ended included) over the first 5 s after
  exec, as a ratio app / bare;
- whether each start's first frame waited for the web process's first long task, and the script the
  app's first screen waited for (none when the page's markup already held it);
- signed-in start-up: time from exec until the window has painted the overview's figures and the tool
  list (a session of the relay simulator's demo account in the keyring), as a ratio to the bare
  window's first frame, with the relay 0, 50 and 150 ms of round trip away behind the bench's delaying
  proxy, which also counts the requests and connections of each start;
- the first frame, first screen and signed-in start again under Wayland (weston's headless back end
  with the pixman renderer);
- bridge: round trip of a cheap command through the real bridge (1,000 in a row, and the wall time
  of 500 sent at once), driven through WebKitWebDriver;
- the share of processor time a virtual machine's host gave to other machines while the starts ran
  ("steal"), which makes start-up times of both programs spread: read the ratios with it.

Run inside Xvfb and a private D-Bus session with an unlocked keyring:
    xvfb-run -a scripts/test-env python3 bench_app.py <kelvor-toolbox> <bare-webview> <kelvor> <kelvor-relay-sim>
"""

import json
import os
import queue
import re
import socket
import threading
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "app"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
import webdriver_smoke  # noqa: E402  (the small WebDriver client)
from weston_headless import WestonHeadless  # noqa: E402

# On a shared two-core machine single starts of the same program spread by a factor of two when the
# host is busy; fifteen alternating starts narrow the medians' spread (nine left it wider than the
# app's whole remaining gap), though runs still differ by several per cent.
STARTS = 15
SETTLE_SECONDS = 2.0
CPU_WINDOW_SECONDS = 5.0
# The signed-in start against a relay this far away (round trip, in milliseconds), through the
# bench's delaying proxy.
ROUND_TRIPS_MS = (0, 50, 150)
# A first frame that comes this long after WebKit reported the load finished waited for the web
# process: a frame that did not is finished 5-10 ms after the report, one that did 30-140 ms.
LATE_FRAME_SECONDS = 0.025
TICKS = os.sysconf("SC_CLK_TCK")


def host_cpu_ticks():
    """(steal, total) ticks of all processors since boot, from the first line of /proc/stat."""
    with open("/proc/stat") as stat:
        ticks = [int(value) for value in stat.readline().split()[1:]]
    # user nice system idle iowait irq softirq steal [guest guest_nice, already counted in user/nice]
    return (ticks[7] if len(ticks) > 7 else 0), sum(ticks[:8])


def stat_fields(pid):
    """The fields of /proc/<pid>/stat from the state on (field 3 of stat(5)), or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return None


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit() and (fields := stat_fields(entry)) is not None:
            children.setdefault(int(fields[1]), []).append(int(entry))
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


def process_role(pid):
    try:
        with open(f"/proc/{pid}/comm") as comm:
            name = comm.read().strip()
    except OSError:
        return "other"
    if name.startswith("WebKitWebProces"):
        return "web"
    if name.startswith("WebKitNetworkPr"):
        return "network"
    if name.startswith("WebKitGPUProces"):
        return "gpu"
    return "ui"


FONT_SUFFIXES = (".ttf", ".otf", ".ttc", ".pcf", ".pcf.gz", ".woff", ".woff2")


def mapping_class(name):
    if name == "" or name == "[heap]" or name.startswith("[anon") or name.startswith("[stack"):
        return "anonymous"
    if name.startswith("["):
        return "other"
    base = os.path.basename(name.split(" (deleted)")[0])
    if base.endswith(FONT_SUFFIXES) or "/fonts/" in name or "fontconfig" in name:
        return "fonts"
    if ".so" in base:
        return "libraries"
    if name.startswith("/memfd:") or name.startswith("/dev/"):
        return "shared buffers"
    return "other files"


def pss_breakdown(pids):
    """PSS in KiB per (process role, mapping class)."""
    breakdown = {}
    for pid in pids:
        role = process_role(pid)
        try:
            program = os.readlink(f"/proc/{pid}/exe")
        except OSError:
            program = None
        try:
            with open(f"/proc/{pid}/smaps") as smaps:
                kind = "anonymous"
                for line in smaps:
                    fields = line.split()
                    if not fields:
                        continue
                    if not fields[0].endswith(":"):
                        # A mapping's header: address range, permissions, offset, device, inode, name.
                        parts = line.split(None, 5)
                        name = parts[5].strip() if len(parts) > 5 else ""
                        kind = "program" if name == program else mapping_class(name)
                    elif fields[0] == "Pss:":
                        key = (role, kind)
                        breakdown[key] = breakdown.get(key, 0) + int(fields[1])
        except OSError:
            continue
    return breakdown


def cpu_seconds(pids):
    """User and system time of the processes and of their children that ended and were waited for."""
    ticks = 0
    for pid in pids:
        if (fields := stat_fields(pid)) is not None:
            # utime, stime, cutime and cstime are fields 14 to 17 of stat(5); fields[0] here is field 3.
            ticks += sum(int(f) for f in fields[11:15])
    return ticks / TICKS


def read_trace(trace):
    try:
        with open(trace) as lines:
            return [line.split() for line in lines]
    except FileNotFoundError:
        return []


def wait_for_trace(process, trace, started, ready, program):
    """Polls the trace until `ready(lines)` answers a time of the monotonic clock, in seconds."""
    deadline = started + 60
    while True:
        if time.monotonic() > deadline:
            raise RuntimeError(f"{program}: not ready in time")
        if process.poll() is not None:
            raise RuntimeError(f"{program}: ended with {process.returncode} before it was ready")
        time.sleep(0.01)
        found = ready(read_trace(trace))
        if found is not None:
            return found


def traced_time(lines, name):
    for fields in lines:
        if len(fields) == 2 and fields[0] == name:
            return int(fields[1]) / 1e6
    return None


def first_frame(lines):
    return traced_time(lines, "first-frame")


# A signed-in start is done when the window has painted after both the overview's figures and the
# tool list came back.
SIGNED_IN_COMMANDS = ("get_overview", "get_tool_statuses")


def signed_in_ready(lines):
    painted = {}
    for fields in lines:
        if len(fields) == 3 and fields[0] == "painted" and fields[1] in SIGNED_IN_COMMANDS:
            painted.setdefault(fields[1], int(fields[2]) / 1e6)
    if len(painted) == len(SIGNED_IN_COMMANDS):
        return max(painted.values())
    return None


def program_env(scratch, extra=None):
    return dict(os.environ, HOME=scratch, XDG_DATA_HOME=os.path.join(scratch, "data"),
                XDG_CACHE_HOME=os.path.join(scratch, "cache"), XDG_CONFIG_HOME=os.path.join(scratch, "config"),
                **(extra or {}))


def start_program(program, scratch, trace, extra_env=None):
    if os.path.exists(trace):
        os.remove(trace)
    env = program_env(scratch, dict(extra_env or {}, KELVOR_TEST_TRACE=trace))
    started = time.monotonic()
    process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return started, process


def running(pid):
    fields = stat_fields(pid)
    return fields is not None and fields[0] != "Z"


def stop_program(process):
    # WebKit's web and network processes end a moment after the program; the next start waits for them,
    # so that no start is measured while the previous one's processes are still winding down.
    helpers = descendants(process.pid)[1:]
    process.terminate()
    try:
        process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    deadline = time.monotonic() + 10
    while any(running(pid) for pid in helpers) and time.monotonic() < deadline:
        time.sleep(0.02)


def served_script(lines, until):
    """Bytes of script the app's scheme served up to the monotonic time `until` (seconds)."""
    total = 0
    for fields in lines:
        if len(fields) == 4 and fields[0] == "served" and fields[1].endswith((".js", ".mjs")):
            if int(fields[3]) / 1e6 <= until:
                total += int(fields[2])
    return total


def measure_start(program, scratch, env=None, cpu_window=True):
    """Time to the first frame, PSS and its breakdown a moment later, processor time over the first 5 s;
    for the app also the first screen, whether the first frame waited for the web process's first long
    task, and the script served before the first screen."""
    trace = os.path.join(scratch, "trace")
    started, process = start_program(program, scratch, trace, dict(env or {}, KELVOR_TEST_TRACE_LOADS="1"))
    try:
        frame = wait_for_trace(process, trace, started, first_frame, program)
        time.sleep(SETTLE_SECONDS)
        tree = descendants(process.pid)
        memory, breakdown = pss_kib(tree), pss_breakdown(tree)
        lines = read_trace(trace)
        screen = traced_time(lines, "first-screen")
        loaded = traced_time(lines, "load-finished")
        cpu = None
        if cpu_window:
            time.sleep(max(0.0, started + CPU_WINDOW_SECONDS - time.monotonic()))
            cpu = cpu_seconds(descendants(process.pid))
        # The screen was in the page's markup when it is the first frame itself: it waited for no script.
        script = None
        if screen is not None and any(fields and fields[0] == "served" for fields in lines):
            script = 0 if screen == frame else served_script(lines, screen)
        late = None if loaded is None else frame - loaded > LATE_FRAME_SECONDS
        return {"start": frame - started, "screen": None if screen is None else screen - started, "pss": memory,
                "breakdown": breakdown, "cpu": cpu, "late": late, "script": script}
    finally:
        stop_program(process)


def measure_signed_in_start(app, scratch, origin, env=None):
    trace = os.path.join(scratch, "trace")
    started, process = start_program(app, scratch, trace, dict(env or {}, KELVOR_DEV_RELAY_ORIGIN=origin,
                                                               KELVOR_TEST_TRACE_REPLIES="1"))
    try:
        return wait_for_trace(process, trace, started, signed_in_ready, app) - started
    finally:
        stop_program(process)


REQUEST_LINE = re.compile(rb"(?:^|\r\n)(?:GET|HEAD|POST|PUT|PATCH|DELETE|OPTIONS) /\S* HTTP/1\.[01]\r\n")


class DelayingProxy:
    """A TCP proxy on loopback that puts a relay `rtt_ms` away: each direction's bytes are handed on
    half a round trip after they arrived, and a new connection's first bytes wait one round trip more
    (the TCP handshake a real connection pays). It counts connections and HTTP/1.1 requests."""

    def __init__(self, upstream_port):
        self.upstream_port = upstream_port
        self.rtt_ms = 0
        self.lock = threading.Lock()
        self.connections = 0
        self.requests = 0
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.origin = f"http://127.0.0.1:{self.listener.getsockname()[1]}"
        threading.Thread(target=self.accept, daemon=True).start()

    def counts(self):
        with self.lock:
            return self.connections, self.requests

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.connections += 1
            upstream = socket.create_connection(("127.0.0.1", self.upstream_port))
            for sock in (client, upstream):
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            half = self.rtt_ms / 2000
            handshake_done = time.monotonic() + 2 * half
            self.pipe(client, upstream, half, handshake_done, count=True)
            self.pipe(upstream, client, half, 0.0, count=False)

    def pipe(self, source, target, delay, not_before, count):
        chunks = queue.Queue()

        def read():
            seen = b""
            while True:
                try:
                    data = source.recv(65536)
                except OSError:
                    data = b""
                chunks.put((time.monotonic() + delay, data))
                if not data:
                    return
                if count:
                    # Request lines are counted on the stream, so a line split between reads is not lost.
                    seen = (seen + data)[-65536:]
                    found = len(REQUEST_LINE.findall(seen))
                    if found:
                        with self.lock:
                            self.requests += found
                        seen = seen[seen.rfind(b"\r\n") :]

        def write():
            while True:
                due, data = chunks.get()
                time.sleep(max(0.0, max(due, not_before) - time.monotonic()))
                if not data:
                    try:
                        target.shutdown(socket.SHUT_WR)
                    except OSError:
                        pass
                    return
                try:
                    target.sendall(data)
                except OSError:
                    return

        threading.Thread(target=read, daemon=True).start()
        threading.Thread(target=write, daemon=True).start()

    def stop(self):
        self.listener.close()


class Simulator:
    """The relay simulator on a free port, with a session of its demo account in the keyring."""

    def __init__(self, simulator, cli, scratch):
        port_file = os.path.join(scratch, "sim-port")
        self.process = subprocess.Popen([simulator, "--port", "0", "--port-file", port_file],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while not os.path.exists(port_file):
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise RuntimeError("the relay simulator did not start")
            time.sleep(0.05)
        with open(port_file) as port:
            self.port = int(port.read().strip())
            self.origin = f"http://127.0.0.1:{self.port}"
        request = urllib.request.Request(f"{self.origin}/__sim/tokens", data=b"{}", method="POST",
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as answer:
            token = json.load(answer)["access_token"]
        subprocess.run([cli, "call", "login_with_token", "-"], input=json.dumps({"token": token}), text=True,
                       env=program_env(scratch, {"KELVOR_DEV_RELAY_ORIGIN": self.origin}), check=True,
                       stdout=subprocess.DEVNULL)

    def stop(self):
        stop_program(self.process)


def print_breakdown(runs):
    """The median of each (process, kind of mapping) cell over the starts, app beside bare."""
    keys = sorted({key for name in runs for run in runs[name] for key in run["breakdown"]})
    print("PSS by process and kind of mapping (MiB, median of the starts):")
    print(f"  {'process':<8} {'mapping':<15} {'app':>8} {'bare':>8} {'app - bare':>11}")
    for role, kind in keys:
        cell = {name: statistics.median(run["breakdown"].get((role, kind), 0) for run in runs[name]) / 1024
                for name in runs}
        if max(cell.values()) < 0.05:
            continue
        print(f"  {role:<8} {kind:<15} {cell['app']:>8.1f} {cell['bare']:>8.1f} {cell['app'] - cell['bare']:>+11.1f}")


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


def alternating_starts(app, bare, scratch, starts, env=None, cpu_window=True):
    runs = {"app": [], "bare": []}
    for _ in range(starts):
        for name, program in (("bare", bare), ("app", app)):
            runs[name].append(measure_start(program, scratch, env, cpu_window))
    return runs


def signed_in_starts(app, scratch, proxy, starts, env=None):
    """Median time of the signed-in start and the connections and requests of each start (their
    medians too; every start should make the same)."""
    times, connections, requests = [], [], []
    for _ in range(starts):
        before = proxy.counts()
        times.append(measure_signed_in_start(app, scratch, proxy.origin, env))
        after = proxy.counts()
        connections.append(after[0] - before[0])
        requests.append(after[1] - before[1])
    return statistics.median(times), statistics.median(connections), statistics.median(requests)


class Table:
    """The figures of one run, printed together at the end: figure, app, bare, ratio, goal."""

    def __init__(self):
        self.rows = []

    def add(self, figure, app, bare, ratio="", goal=""):
        self.rows.append((figure, app, bare, ratio, goal))

    def print(self):
        widths = [max(len(row[i]) for row in self.rows + [("figure", "app", "bare", "ratio", "goal")])
                  for i in range(5)]
        header = ("figure", "app", "bare", "ratio", "goal")
        print("| " + " | ".join(h.ljust(w) for h, w in zip(header, widths)) + " |")
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
        for row in self.rows:
            print("| " + " | ".join(cell.ljust(w) if i == 0 else cell.rjust(w) for i, (cell, w) in
                                    enumerate(zip(row, widths))) + " |")


def ms(seconds):
    return f"{seconds * 1000:.0f} ms"


def verdict(met):
    return "met" if met else "NOT met"


def start_figures(table, runs, starts, label):
    """First frame and first screen of alternating starts; answers the bare window's first frame."""
    start = {name: statistics.median(run["start"] for run in runs[name]) for name in runs}
    table.add(f"{label}first frame", ms(start["app"]), ms(start["bare"]), f"{start['app'] / start['bare']:.2f}")
    screens = [run["screen"] for run in runs["app"] if run["screen"] is not None]
    if len(screens) == starts:
        screen = statistics.median(screens)
        ratio = screen / start["bare"]
        table.add(f"{label}interface's first screen (against the bare first frame)", ms(screen), ms(start["bare"]),
                  f"{ratio:.2f}", f"<= 1.10: {verdict(ratio <= 1.10)}")
    else:
        table.add(f"{label}interface's first screen", f"traced in {len(screens)} of {starts} starts", "", "", "")
    lates = [run["late"] for run in runs["app"] if run["late"] is not None]
    if lates:
        table.add(f"{label}first frames that waited for the web process's first long task",
                  f"{sum(lates)} of {len(lates)}", "", "", "")
    scripts = [run["script"] for run in runs["app"] if run["script"] is not None]
    if scripts:
        table.add(f"{label}script served before the first screen (median; 0: the screen was in the page)",
                  f"{statistics.median(scripts) / 1024:.1f} KiB", "", "", "")
    return start["bare"]


def wayland_figures(app, bare, scratch, starts, table, signed_in_scratch, proxy):
    """First frame, first screen and the signed-in start (0 ms) under weston's headless back end."""
    weston = WestonHeadless()
    try:
        wayland = weston.client_env({})
        wayland_runs = alternating_starts(app, bare, scratch, starts, wayland, cpu_window=False)
        wayland_bare = start_figures(table, wayland_runs, starts, "Wayland: ")
        proxy.rtt_ms = 0
        signed, connections, requests = signed_in_starts(app, signed_in_scratch, proxy, starts, wayland)
        goal = wayland_bare * 1.10
        table.add(f"Wayland: signed-in start, round trip 0 ms ({requests:g} requests, {connections:g} connections)",
                  ms(signed), ms(wayland_bare) + " (first frame)", f"{signed / wayland_bare:.2f}",
                  f"<= {goal * 1000:.0f} ms: {verdict(signed <= goal)}")
    finally:
        weston.stop()


def main():
    app, bare, cli, simulator = sys.argv[1:5]
    starts = int(os.environ.get("KELVOR_BENCH_STARTS", STARTS))
    scratch = tempfile.mkdtemp(prefix="kelvor-bench-app-")
    sim = proxy = None
    table = Table()
    try:
        steal_before, total_before = host_cpu_ticks()
        runs = alternating_starts(app, bare, scratch, starts)
        steal_after, total_after = host_cpu_ticks()

        def median(name, field):
            return statistics.median(run[field] for run in runs[name])

        bare_frame = start_figures(table, runs, starts, "X11: ")
        memory = {name: median(name, "pss") for name in runs}
        cpu = {name: median(name, "cpu") for name in runs}
        ratio = memory["app"] / memory["bare"]
        table.add("X11: PSS of the process tree", f"{memory['app'] / 1024:.1f} MiB", f"{memory['bare'] / 1024:.1f} MiB",
                  f"{ratio:.2f}", f"<= 1.15: {verdict(ratio <= 1.15)}")
        ratio = cpu["app"] / cpu["bare"]
        table.add(f"X11: processor time over the first {CPU_WINDOW_SECONDS:.0f} s", f"{cpu['app']:.2f} s",
                  f"{cpu['bare']:.2f} s", f"{ratio:.2f}", f"<= 1.6: {verdict(ratio <= 1.6)}")
        steal = (steal_after - steal_before) / max(1, total_after - total_before)
        print(f"{starts} alternating starts of each program; processor time the host gave to other machines "
              f"during them (steal): {steal * 100:.0f}%")
        print_breakdown(runs)

        # Signed in: a data folder of its own with the session in the keyring, against the simulator
        # behind the delaying proxy.
        signed_in_scratch = os.path.join(scratch, "signed-in")
        os.makedirs(signed_in_scratch)
        sim = Simulator(simulator, cli, signed_in_scratch)
        proxy = DelayingProxy(sim.port)
        for rtt in ROUND_TRIPS_MS:
            proxy.rtt_ms = rtt
            signed, connections, requests = signed_in_starts(app, signed_in_scratch, proxy, starts)
            goal = (bare_frame + 7 * rtt / 1000) * 1.10
            table.add(f"X11: signed-in start, round trip {rtt} ms ({requests:g} requests, {connections:g} connections)",
                      ms(signed), ms(bare_frame) + " (first frame)", f"{signed / bare_frame:.2f}",
                      f"<= {goal * 1000:.0f} ms: {verdict(signed <= goal)}")

        # The same starts under Wayland: weston's headless back end with the pixman renderer.
        if shutil.which("weston") is None:
            table.add("Wayland: not measured (weston is not installed; scripts/setup installs it)", "", "")
        else:
            wayland_figures(app, bare, scratch, starts, table, signed_in_scratch, proxy)

        trips = bridge_round_trips(app, scratch)
        if "error" in trips:
            raise RuntimeError(trips["error"])
        print(f"bridge round trip of cancel_browser_login: median {trips['median']:.3f} ms "
              f"(batches of 20), mean {trips['mean']:.3f} ms (1,000 in a row); 500 at once {trips['burst']:.1f} ms")
        print()
        print(f"Medians of {starts} starts each, all in this run:")
        table.print()
    finally:
        if proxy is not None:
            proxy.stop()
        if sim is not None:
            sim.stop()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
