#!/usr/bin/env python3
"""Runs the whole-process benchmarks (start-up with the dashboard near and a round trip away,
hand-off, the bridge's two transports) and the size check one after the other on one build
tree, and prints one table of same-run ratios with the machine's load average before and after
each driver. Before each driver it waits (bounded) for the load to fall below 1; a row whose
driver still started on a busy machine is printed but not judged. Exits 1 when a goal is not
met on a quiet machine.

usage: run_all.py [--build DIR] [--quick] [--delay-ms MS] [--settle SECONDS]
  --quick   fewer runs of each driver (a look, not a measurement)
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)


def load():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


# A row fails only when its driver started on a quiet machine: a 1-minute load average below
# this. Measured on a busy machine, a row is printed but judged by nobody.
QUIET_LOAD = 1.0
# The product executable and the GUI module together, stripped.
SIZE_GOAL_BYTES = 2_000_000


def settle(limit_s):
    """Waits (bounded) until the 1-minute load average is below QUIET_LOAD, so that one
    driver's own processes do not count against the next; returns the load it found."""
    deadline = time.monotonic() + limit_s
    now = load()
    while now >= QUIET_LOAD and time.monotonic() < deadline:
        time.sleep(2)
        now = load()
    return now


def stripped_size(path, scratch):
    """Bytes of the file with every symbol and debug section stripped (a copy is stripped)."""
    copy = os.path.join(scratch, os.path.basename(path) + ".stripped")
    shutil.copyfile(path, copy)
    subprocess.run(["strip", "--strip-all", copy], check=True)
    return os.path.getsize(copy)


def run_driver(name, argv, summary, settle_s):
    before = settle(settle_s)
    print(f"== {name}: {' '.join(argv[1:])}", file=sys.stderr, flush=True)
    done = subprocess.run(argv + ["--summary", summary], stdout=sys.stderr)
    if done.returncode != 0:
        sys.exit(f"the {name} driver failed (status {done.returncode})")
    with open(summary) as f:
        figures = json.load(f)
    figures["load"] = (before, load())
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.environ.get("ZK_BUILD_DIR", os.path.join(REPO, "build")))
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--delay-ms", type=float, default=40,
                        help="round trip to the dashboard in the delayed start-up row")
    parser.add_argument("--settle", type=float, default=180,
                        help="seconds to wait at most before each driver for a quiet machine")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    bin_dir = os.path.join(build, "bin")
    py = sys.executable
    quick = args.quick
    scratch = tempfile.mkdtemp(prefix="zk-bench-all-")

    def driver(name, script, extra, summary):
        return run_driver(name, [py, os.path.join(HERE, *script), "--build", build, *extra],
                          os.path.join(scratch, summary), args.settle)

    try:
        runs = ["--runs", "5" if quick else "15"]
        startup = driver("start-up", ("startup", "run.py"), runs, "startup.json")
        delayed = driver(f"start-up, {args.delay_ms:g} ms away", ("startup", "run.py"),
                         runs + ["--delay-ms", str(args.delay_ms)], "startup-delayed.json")
        handoff = driver("hand-off", ("handoff", "run.py"), ["--runs", "30" if quick else "100"],
                         "handoff.json")
        bridge_runs = ["--rounds", "2", "--memory-calls", "20000"] if quick else []
        bridge = driver("bridge", ("bridge", "run.py"), bridge_runs, "bridge.json")
        message = driver("bridge, message transport", ("bridge", "run.py"),
                         ["--transport", "message", "--rounds", "2" if quick else "8"],
                         "message.json")
        sizes = {}
        for label, name in (("executable (product)", "zelkora-merchant"),
                            ("GUI module", "zelkora-merchant-gui.so"),
                            ("web-process extension", os.path.join("web-extensions",
                                                                   "zelkora-merchant-navigation-guard.so")),
                            ("bare WebKitGTK program", "zk_bench_bare_webkit")):
            path = os.path.join(bin_dir, name)
            sizes[label] = stripped_size(path, scratch) if os.path.exists(path) else None
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    def ratio(pair):
        return pair[0] / pair[1] if pair[1] else float("nan")

    # measure, shell, reference, ratio, goal text, met, figures (for the load)
    rows = [
        ("start-up to load, median", f"{startup['startup_ms'][0]:.0f} ms",
         f"bare WebKitGTK {startup['startup_ms'][1]:.0f} ms", ratio(startup["startup_ms"]),
         "<= 0.97x", ratio(startup["startup_ms"]) <= 0.97, startup),
        (f"start-up, {args.delay_ms:g} ms away, median", f"{delayed['startup_ms'][0]:.0f} ms",
         f"bare WebKitGTK {delayed['startup_ms'][1]:.0f} ms", ratio(delayed["startup_ms"]),
         "<= 0.85x", ratio(delayed["startup_ms"]) <= 0.85, delayed),
        ("main-process RSS, median", f"{startup['rss_mb'][0]:.1f} MB",
         f"bare WebKitGTK {startup['rss_mb'][1]:.1f} MB", ratio(startup["rss_mb"]), "<= 1.00x",
         ratio(startup["rss_mb"]) <= 1.00, startup),
        ("later launch, elapsed median", f"{handoff['elapsed_ms'][0]:.2f} ms",
         f"/bin/true {handoff['elapsed_ms'][1]:.2f} ms", ratio(handoff["elapsed_ms"]),
         "<= 1.5x", ratio(handoff["elapsed_ms"]) <= 1.5, handoff),
        ("later launch, CPU median", f"{handoff['cpu_ms'][0]:.2f} ms",
         f"/bin/true {handoff['cpu_ms'][1]:.2f} ms", ratio(handoff["cpu_ms"]), "<= 1.5x",
         ratio(handoff["cpu_ms"]) <= 1.5, handoff),
        ("bridge round trips, median", f"{bridge['calls_per_s'][0]:.0f}/s",
         f"bare scheme fetch {bridge['calls_per_s'][1]:.0f}/s", ratio(bridge["calls_per_s"]),
         ">= 1.0x", ratio(bridge["calls_per_s"]) >= 1.0, bridge),
        ("bridge CPU per call, median", f"{bridge['cpu_ms_per_call'][0]:.3f} ms",
         f"bare scheme fetch {bridge['cpu_ms_per_call'][1]:.3f} ms",
         ratio(bridge["cpu_ms_per_call"]), "<= 1.0x", ratio(bridge["cpu_ms_per_call"]) <= 1.0,
         bridge),
        ("message round trips, median", f"{message['message_calls_per_s'][0]:.0f}/s",
         f"bare message channel {message['message_calls_per_s'][1]:.0f}/s",
         ratio(message["message_calls_per_s"]), ">= 0.95x",
         ratio(message["message_calls_per_s"]) >= 0.95, message),
    ]
    print(f"\nall drivers, build {build} ({os.cpu_count()} CPUs){' (quick)' if quick else ''}; "
          f"a row is judged only when its driver started below load {QUIET_LOAD:g}")
    print(f"{'measure':34} {'shell':>12}  {'reference (same run)':32} {'ratio':>7}  "
          f"{'goal':10} {'met':5} load")
    failed = []
    for measure, shell, reference, r, goal, met, figures in rows:
        before, after = figures["load"]
        quiet = before < QUIET_LOAD
        verdict = ("yes" if met else "NO") if quiet else "(busy)"
        if quiet and not met:
            failed.append(measure)
        print(f"{measure:34} {shell:>12}  {reference:32} {r:7.3f}  {goal:10} {verdict:6}"
              f"{before:.1f}->{after:.1f}")
    growth = bridge["rss_growth_mb"]
    before, after = bridge["load"]
    print(f"{'bridge RSS growth, 1k -> ' + str(bridge['memory_calls']) + ' calls':34} "
          f"{growth[0]:+9.2f} MB  {f'bare {growth[1]:+.2f} MB':32} {'':7}  {'<= 1 MB':10} "
          f"{'yes' if abs(growth[0]) <= 1 else 'NO':6}{before:.1f}->{after:.1f}")
    if abs(growth[0]) > 1:
        failed.append("bridge RSS growth")

    print("\nstripped sizes")
    for label, size in sizes.items():
        print(f"  {label:28} {f'{size / 1024:.0f} KiB' if size is not None else '(not built)':>12}")
    shipped = [sizes["executable (product)"], sizes["GUI module"]]
    if None not in shipped:
        total = sum(shipped)
        met = total <= SIZE_GOAL_BYTES
        print(f"  {'executable + GUI module':28} {total / 1e6:9.2f} MB  (goal <= "
              f"{SIZE_GOAL_BYTES / 1e6:g} MB: {'yes' if met else 'NO'})")
        if not met:
            failed.append("executable + GUI module size")
    if failed:
        print("\nnot met on a quiet machine: " + "; ".join(failed))
        sys.exit(1)


if __name__ == "__main__":
    main()
