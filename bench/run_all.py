#!/usr/bin/env python3
"""Runs the whole-process benchmarks (start-up, hand-off, bridge) and the size check one after
the other on one build tree, and prints one table of same-run ratios with the machine's load
average before and after each driver.

usage: run_all.py [--build DIR] [--quick]
  --quick   fewer runs of each driver (a look, not a measurement)
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)


def load():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def stripped_size(path, scratch):
    """Bytes of the file with every symbol and debug section stripped (a copy is stripped)."""
    copy = os.path.join(scratch, os.path.basename(path) + ".stripped")
    shutil.copyfile(path, copy)
    subprocess.run(["strip", "--strip-all", copy], check=True)
    return os.path.getsize(copy)


def run_driver(name, argv, summary):
    before = load()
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
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    bin_dir = os.path.join(build, "bin")
    py = sys.executable
    quick = args.quick
    scratch = tempfile.mkdtemp(prefix="zk-bench-all-")
    try:
        startup = run_driver("start-up", [py, os.path.join(HERE, "startup", "run.py"), "--build", build,
                                          "--runs", "5" if quick else "15"],
                             os.path.join(scratch, "startup.json"))
        handoff = run_driver("hand-off", [py, os.path.join(HERE, "handoff", "run.py"), "--build", build,
                                          "--runs", "30" if quick else "100"],
                             os.path.join(scratch, "handoff.json"))
        bridge = run_driver("bridge", [py, os.path.join(HERE, "bridge", "run.py"), "--build", build,
                                       *(["--rounds", "2", "--memory-calls", "20000"] if quick else [])],
                            os.path.join(scratch, "bridge.json"))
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

    def loads(figures):
        return f"{figures['load'][0]:.1f}->{figures['load'][1]:.1f}"

    rows = [
        ("start-up to load, median", f"{startup['startup_ms'][0]:.0f} ms",
         f"bare WebKitGTK {startup['startup_ms'][1]:.0f} ms", ratio(startup["startup_ms"]),
         "<= 1.02x", ratio(startup["startup_ms"]) <= 1.02, loads(startup)),
        ("main-process RSS, median", f"{startup['rss_mb'][0]:.1f} MB",
         f"bare WebKitGTK {startup['rss_mb'][1]:.1f} MB", ratio(startup["rss_mb"]), "<= 1.05x",
         ratio(startup["rss_mb"]) <= 1.05, loads(startup)),
        ("second launch, elapsed median", f"{handoff['elapsed_ms'][0]:.2f} ms",
         f"/bin/true {handoff['elapsed_ms'][1]:.2f} ms", ratio(handoff["elapsed_ms"]),
         "<= 10 ms and <= 2.5x",
         handoff["elapsed_ms"][0] <= 10 and ratio(handoff["elapsed_ms"]) <= 2.5, loads(handoff)),
        ("second launch, CPU median", f"{handoff['cpu_ms'][0]:.2f} ms",
         f"/bin/true {handoff['cpu_ms'][1]:.2f} ms", ratio(handoff["cpu_ms"]), "(<= 2.5x)",
         ratio(handoff["cpu_ms"]) <= 2.5, loads(handoff)),
        ("bridge round trips, median", f"{bridge['calls_per_s'][0]:.0f}/s",
         f"bare scheme fetch {bridge['calls_per_s'][1]:.0f}/s", ratio(bridge["calls_per_s"]),
         ">= 0.9x", ratio(bridge["calls_per_s"]) >= 0.9, loads(bridge)),
        ("bridge CPU per call, median", f"{bridge['cpu_ms_per_call'][0]:.3f} ms",
         f"bare scheme fetch {bridge['cpu_ms_per_call'][1]:.3f} ms",
         ratio(bridge["cpu_ms_per_call"]), "<= 1.1x", ratio(bridge["cpu_ms_per_call"]) <= 1.1,
         loads(bridge)),
    ]
    print(f"\nall drivers, build {build} ({os.cpu_count()} CPUs){' (quick)' if quick else ''}")
    print(f"{'measure':32} {'shell':>12}  {'reference (same run)':32} {'ratio':>7}  "
          f"{'goal':22} {'met':4} load")
    for measure, shell, reference, r, goal, met, load_text in rows:
        print(f"{measure:32} {shell:>12}  {reference:32} {r:7.3f}  {goal:22} "
              f"{'yes' if met else 'no':4} {load_text}")
    growth = bridge["rss_growth_mb"]
    print(f"{'bridge RSS growth':32} {growth[0]:+9.2f} MB  {f'bare {growth[1]:+.2f} MB':32} "
          f"{'':7}  {'within 1 MB':22} {'yes' if abs(growth[0]) <= 1 else 'no':4} {loads(bridge)}")
    print("\nstripped sizes")
    for label, size in sizes.items():
        print(f"  {label:28} {f'{size / 1024:.0f} KiB' if size is not None else '(not built)':>12}")


if __name__ == "__main__":
    main()
