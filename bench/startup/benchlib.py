"""Shared parts of the whole-process benchmark drivers (start-up, hand-off, bridge).

The drivers run the real binaries the way the end-to-end tests do: under Xvfb, with isolated
HOME/XDG folders, against the local HTTPS test dashboard of tests/e2e (imported, not copied).
The benchmarks' own pages live beside their drivers and are served by a subclass of the test
dashboard's request handler, so the end-to-end site is left alone.
"""
import contextlib
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))

from dashboard_server import DashboardServer  # noqa: E402



def under_xvfb():
    """Runs this driver again under its own Xvfb screen unless it already is on one."""
    if os.environ.get("ZK_BENCH_XVFB") == "1":
        return
    env = dict(os.environ, ZK_BENCH_XVFB="1", PYTHONDONTWRITEBYTECODE="1")
    session = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                           "support", "xvfb-session.sh")
    cmd = [session, "1920x1200x24", sys.executable, *sys.argv]
    os.execvpe(session, cmd, env)


def build_paths(build):
    """Where a build tree keeps the binaries and the test dashboard's certificate, and the
    dashboard's port that its test variants were configured with."""
    port = 47443
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("ZK_E2E_PORT:"):
                port = int(line.split("=", 1)[1])
    return {
        "bin": os.path.join(build, "bin"),
        "cert": os.path.join(build, "tests", "e2e", "dashboard-cert.pem"),
        "key": os.path.join(build, "tests", "e2e", "dashboard-key.pem"),
        "port": port,
        "origin": f"https://localhost:{port}",
    }


def require_files(*paths):
    missing = [p for p in paths if not os.path.exists(p)]
    if missing:
        sys.exit("missing (build the benchmark targets first): " + ", ".join(missing))


class Profile:
    """A HOME with XDG folders that lasts the whole benchmark (a user's profile is warm), and
    a fresh runtime folder (mode 0700) for every run, so no lock or socket outlives its run."""

    def __init__(self, root, name):
        self.root = os.path.join(root, name)
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home, mode=0o700)
        self.runs = 0
        self.runtime = None

    def env(self):
        self.runs += 1
        self.runtime = os.path.join(self.root, f"run-{self.runs}")
        os.makedirs(self.runtime, mode=0o700)
        env = dict(os.environ)
        env.update({
            "HOME": self.home,
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "NO_AT_BRIDGE": "1",
        })
        return env


class Gate:
    """Lets a page wait for the driver: the page loads a script from /bench/continue, whose
    answer is held until the driver opens the gate."""

    def __init__(self):
        self.cond = threading.Condition()
        self.opened = 0

    def reset(self):
        with self.cond:
            self.opened = 0

    def open(self):
        with self.cond:
            self.opened += 1
            self.cond.notify_all()

    def wait_turn(self, seen, timeout=120):
        with self.cond:
            return self.cond.wait_for(lambda: self.opened > seen, timeout)


class BenchServer:
    """The test dashboard, serving the given pages (URL path -> file) in front of its own."""

    def __init__(self, paths, pages):
        self.dashboard = DashboardServer(paths["port"], paths["cert"], paths["key"])
        self.records = self.dashboard.records
        self.arrivals = []  # time.monotonic_ns() of each POST /report, in arrival order
        self.gate = Gate()
        arrivals, gate = self.arrivals, self.gate

        class BenchHandler(self.dashboard.handler):
            def do_GET(self):
                path = urllib.parse.urlsplit(self.path).path
                if path in pages:
                    with open(pages[path], "rb") as f:
                        self._send(200, f.read())
                elif path == "/bench/continue":
                    query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
                    gate.wait_turn(int(query.get("seen", ["0"])[0]))
                    self._send(200, "", "text/javascript")
                else:
                    super().do_GET()

            def do_POST(self):
                if urllib.parse.urlsplit(self.path).path == "/report":
                    arrivals.append(time.monotonic_ns())
                super().do_POST()

        self.dashboard.httpd.RequestHandlerClass = BenchHandler

    def __enter__(self):
        self.dashboard.__enter__()
        return self

    def __exit__(self, *exc):
        self.gate.open()
        self.dashboard.__exit__(*exc)

    def report_count(self):
        with self.records.lock:
            return len(self.records.reports)

    def wait_report(self, after, timeout, what):
        """The report number `after` (0-based) and its arrival time, waiting for it."""
        self.records.wait_for(lambda r: len(r.reports) > after and len(self.arrivals) > after,
                              timeout, what)
        with self.records.lock:
            return self.records.reports[after], self.arrivals[after]


def spawn(argv, env, stderr_path):
    """Starts a program; returns (Popen, monotonic ns just before the exec)."""
    err = open(stderr_path, "ab")
    start = time.monotonic_ns()
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=err)
    err.close()
    return proc, start


def status_kb(pid, field="VmRSS"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} for pid {pid}")


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def wait_idle(pid, quiet=0.3, timeout=10.0):
    """Waits until the process used no CPU for `quiet` seconds (bounded); True when it did."""
    deadline = time.monotonic() + timeout
    last = cpu_ticks(pid)
    while time.monotonic() < deadline:
        time.sleep(quiet)
        now = cpu_ticks(pid)
        if now == last:
            return True
        last = now
    return False


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def stop(proc, timeout=15.0):
    """Ends a program we started and waits for its helper processes (the web engine's) to go,
    so that the next run does not share the CPU with them."""
    helpers = descendants(proc.pid)
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout)
    deadline = time.monotonic() + timeout
    for pid in helpers:
        while os.path.exists(f"/proc/{pid}") and time.monotonic() < deadline:
            try:
                with open(f"/proc/{pid}/stat") as f:
                    if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                        break
            except OSError:
                break
            time.sleep(0.02)


def summary(values):
    """median, min, max, and the interquartile range of a list of numbers."""
    ordered = sorted(values)
    q = statistics.quantiles(ordered, n=4) if len(ordered) >= 2 else [ordered[0]] * 3
    return {"median": statistics.median(ordered), "min": ordered[0], "max": ordered[-1],
            "iqr": q[2] - q[0], "n": len(ordered)}


def scratch(prefix):
    root = tempfile.mkdtemp(prefix=prefix)
    return root, lambda: shutil.rmtree(root, ignore_errors=True)


@contextlib.contextmanager
def stderr_tail_on_failure(log, lines=20):
    """On a failed wait, shows the last lines the measured programs wrote to `log`."""
    try:
        yield
    except AssertionError:
        with open(log, errors="replace") as f:
            print("programs' standard error (last lines):\n" + "".join(f.readlines()[-lines:]),
                  file=sys.stderr)
        raise


def add_summary_option(parser):
    parser.add_argument("--summary", help="also write the figures of the last table as JSON "
                        "to this file (for bench/run_all.py)")


def write_summary(path, figures):
    """Writes the driver's key figures for bench/run_all.py; nothing without --summary."""
    if not path:
        return
    import json
    with open(path, "w") as f:
        json.dump(figures, f, indent=1)

