#!/usr/bin/env python3
"""Start-up benchmark: process start -> first load of the dashboard page, and the main
process's memory, for the shell (test variant) beside a bare WebKitGTK window program.

Both programs open the same page of the local test dashboard with the same certificate trust
and the same profile set-up, alternately, in one run. "Loaded" is the arrival at the dashboard
of the report that the page posts from its load event. RSS is VmRSS of the main process once
the page has reported and the process has gone idle.

With --delay-ms, the dashboard is that many milliseconds of round trip away: it listens on
another port behind a relay on its own (delay_relay.py), which both programs reach alike.

usage: run.py [--build DIR] [--runs N] [--delay-ms MS]   (runs itself under Xvfb)
"""
import argparse
import contextlib
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402
from delay_relay import DelayRelay  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PROFILE_NAME = "zk-bench-bare-webkit"


def one_run(server, program, profile, stderr_path):
    env = profile.env()
    before = server.report_count()
    epoch_at_start = time.time_ns()
    proc, start = benchlib.spawn(program["argv"], env, stderr_path)
    try:
        report, arrival = server.wait_report(before, 60, f"the page's load report from {program['name']}")
        if report.get("desktop") is not program["desktop"]:
            raise AssertionError(f"{program['name']}: the report came from the wrong program: {report}")
        loaded_ms = (arrival - start) / 1e6
        navigation_ms = report["time_origin"] - epoch_at_start / 1e6
        benchlib.wait_idle(proc.pid)
        rss_kb = benchlib.status_kb(proc.pid)
    finally:
        benchlib.stop(proc)
    return loaded_ms, navigation_ms, rss_kb


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.environ.get("ZK_BUILD_DIR",
                                                          os.path.join(benchlib.REPO, "build")))
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--delay-ms", type=float, default=0,
                        help="round trip between the programs and the dashboard")
    benchlib.add_summary_option(parser)
    args = parser.parse_args()
    paths = benchlib.build_paths(os.path.abspath(args.build))
    shell_exe = os.path.join(paths["bin"], "zelkora-merchant-test")
    bare_exe = os.path.join(paths["bin"], "zk_bench_bare_webkit")
    benchlib.require_files(shell_exe, bare_exe, paths["cert"], paths["key"])
    benchlib.under_xvfb()

    programs = [
        {"name": "shell (test variant)", "argv": [shell_exe], "desktop": True},
        {"name": "bare WebKitGTK", "desktop": False,
         "argv": [bare_exe, paths["origin"] + "/", PROFILE_NAME, "localhost", paths["cert"]]},
    ]
    root, cleanup = benchlib.scratch("zk-bench-startup-")
    results = {p["name"]: [] for p in programs}
    log = os.path.join(root, "stderr.txt")
    try:
        with benchlib.stderr_tail_on_failure(log):
            pages = {"/": os.path.join(HERE, "page.html")}
            # With a delay the dashboard listens elsewhere and the relay takes its port.
            server_paths = dict(paths, port=paths["port"] + 100) if args.delay_ms else paths
            relay = (DelayRelay(paths["port"], server_paths["port"], args.delay_ms / 2000)
                     if args.delay_ms else contextlib.nullcontext())
            with benchlib.BenchServer(server_paths, pages) as server, relay:
                profiles = {p["name"]: benchlib.Profile(root, f"p{i}") for i, p in enumerate(programs)}
                # One unrecorded run each: the profile folders are made, the disk cache is warm.
                for p in programs:
                    one_run(server, p, profiles[p["name"]], log)
                for i in range(args.runs):
                    order = programs if i % 2 == 0 else programs[::-1]
                    for p in order:
                        results[p["name"]].append(one_run(server, p, profiles[p["name"]], log))
                        print(f"run {i + 1:2}/{args.runs} {p['name']:22} "
                              f"{results[p['name']][-1][0]:7.1f} ms", file=sys.stderr)
    finally:
        cleanup()

    print(f"\nstart-up to the page's load report, {args.runs} runs each, alternating "
          f"(Xvfb, {os.cpu_count()} CPUs, dashboard {args.delay_ms:g} ms of round trip away)")
    print(f"{'program':22} {'median ms':>10} {'IQR ms':>8} {'min':>7} {'max':>7} "
          f"{'exec->nav ms':>13} {'RSS MB':>8} {'RSS min-max':>13}")
    rows = {}
    for p in programs:
        loaded = benchlib.summary([r[0] for r in results[p["name"]]])
        navigation = benchlib.summary([r[1] for r in results[p["name"]]])
        rss = benchlib.summary([r[2] / 1024 for r in results[p["name"]]])
        rows[p["name"]] = (loaded, rss)
        print(f"{p['name']:22} {loaded['median']:10.1f} {loaded['iqr']:8.1f} {loaded['min']:7.1f} "
              f"{loaded['max']:7.1f} {navigation['median']:13.1f} {rss['median']:8.1f} "
              f"{rss['min']:6.1f}-{rss['max']:.1f}")
    shell, bare = (rows[p["name"]] for p in programs)
    time_ratio = shell[0]["median"] / bare[0]["median"]
    rss_ratio = shell[1]["median"] / bare[1]["median"]
    print(f"\nshell / bare: start-up {time_ratio:.3f}x (goal <= 0.97x; <= 0.85x 40 ms away), "
          f"main-process RSS {rss_ratio:.3f}x (goal <= 1.00x; "
          f"{shell[1]['min'] / bare[1]['min']:.3f}x of the smallest)")
    benchlib.write_summary(args.summary, {
        "runs": args.runs,
        "startup_ms": [shell[0]["median"], bare[0]["median"]],
        "startup_iqr_ms": [shell[0]["iqr"], bare[0]["iqr"]],
        "rss_mb": [shell[1]["median"], bare[1]["median"]],
        "rss_min_mb": [shell[1]["min"], bare[1]["min"]],
    })


if __name__ == "__main__":
    main()
