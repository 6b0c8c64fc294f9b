#!/usr/bin/env python3
"""Bridge benchmark: round trips per second of "plugin:app|version" from the shell's own local
origin (zkapp://localhost/), beside a bare WebKitGTK program fetching a custom scheme whose
handler answers an empty body, alternately in one run; and the shell's main-process RSS after
1 000 calls and after all of them (100 000 by default).

The bench variant's dashboard root forwards the window to its local origin, whose page
(bridge.html, also the bare program's page) runs the calls and reports to the test
dashboard. The page waits at two checkpoints while the driver reads the idle process's RSS.

usage: run.py [--build DIR] [--rounds N] [--calls N]   (runs itself under Xvfb)
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "startup"))
import benchlib  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PAGE = os.path.join(HERE, "bridge.html")
WARM = 1000


def one_run(server, program, profile, log, calls):
    env = profile.env()
    server.gate.reset()
    before = server.report_count()
    proc, _ = benchlib.spawn(program["argv"], env, log)
    try:
        rss = []
        for n, phase in enumerate(("warm", "done")):
            report, _ = server.wait_report(before + n, 600,
                                           f"the {phase} report of {program['name']}")
            if report.get("phase") != phase or report.get("program") != program["page"]:
                raise AssertionError(f"{program['name']}: unexpected report {report}")
            if phase == "warm":
                value = report.get("value")
                if program["page"] == "shell" and value != "1.0.2":
                    raise AssertionError(f"the bridge answered {value!r}, not the version")
            else:
                rate = report["rate"]
            benchlib.wait_idle(proc.pid)
            rss.append(benchlib.status_kb(proc.pid))
            server.gate.open()
    finally:
        benchlib.stop(proc)
    return rate, rss[0], rss[1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.environ.get("ZK_BUILD_DIR",
                                                          os.path.join(benchlib.REPO, "build")))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--calls", type=int, default=100000)
    args = parser.parse_args()
    paths = benchlib.build_paths(os.path.abspath(args.build))
    shell_exe = os.path.join(paths["bin"], "zelkora-merchant-bench")
    bare_exe = os.path.join(paths["bin"], "zk_bench_bare_scheme")
    benchlib.require_files(shell_exe, bare_exe, paths["cert"], paths["key"])
    benchlib.under_xvfb()

    query = f"?calls={args.calls}&warm={WARM}&report={paths['origin']}"
    programs = [
        {"name": "shell bridge", "page": "shell", "argv": [shell_exe]},
        {"name": "bare scheme fetch", "page": "bare",
         "argv": [bare_exe, PAGE, "benchpage://localhost/" + query, "localhost", paths["cert"]]},
    ]
    root, cleanup = benchlib.scratch("zk-bench-bridge-")
    log = os.path.join(root, "stderr.txt")
    # The shell opens the dashboard's root: a page there sends the window to the local origin.
    forward = os.path.join(root, "to-local.html")
    with open(forward, "w") as f:
        f.write('<!doctype html><meta charset="utf-8"><title>to the local origin</title>'
                f'<script>location.href = "zkapp://localhost/bridge.html{query}";</script>')
    results = {p["name"]: [] for p in programs}
    try:
        with benchlib.BenchServer(paths, {"/": forward}) as server:
            profiles = {p["name"]: benchlib.Profile(root, f"p{i}") for i, p in enumerate(programs)}
            for i in range(args.rounds):
                order = programs if i % 2 == 0 else programs[::-1]
                for p in order:
                    results[p["name"]].append(one_run(server, p, profiles[p["name"]], log,
                                                      args.calls))
                    r = results[p["name"]][-1]
                    print(f"round {i + 1}/{args.rounds} {p['name']:18} {r[0]:8.0f} calls/s, "
                          f"RSS {r[1] / 1024:.1f} -> {r[2] / 1024:.1f} MB", file=sys.stderr)
    except AssertionError:
        with open(log, errors="replace") as f:
            print("programs' standard error (last lines):\n" + "".join(f.readlines()[-20:]),
                  file=sys.stderr)
        raise
    finally:
        cleanup()

    print(f"\nround trips, {args.calls - WARM} timed calls after {WARM} warm-up, "
          f"{args.rounds} runs each, alternating (Xvfb, {os.cpu_count()} CPUs)")
    print(f"{'program':18} {'median calls/s':>15} {'min':>8} {'max':>8} "
          f"{'RSS@1k MB':>10} {f'RSS@{args.calls // 1000}k MB':>11} {'max growth MB':>14}")
    rates = {}
    growth = {}
    for p in programs:
        rs = results[p["name"]]
        s = benchlib.summary([r[0] for r in rs])
        rates[p["name"]] = s["median"]
        growth[p["name"]] = max((r[2] - r[1]) / 1024 for r in rs)
        print(f"{p['name']:18} {s['median']:15.0f} {s['min']:8.0f} {s['max']:8.0f} "
              f"{benchlib.summary([r[1] / 1024 for r in rs])['median']:10.1f} "
              f"{benchlib.summary([r[2] / 1024 for r in rs])['median']:11.1f} "
              f"{growth[p['name']]:14.2f}")
    ratio = rates["shell bridge"] / rates["bare scheme fetch"]
    print(f"\nshell / bare: {ratio:.3f}x the round-trip rate (goal >= 0.9x); shell main-process "
          f"RSS growth 1k -> {args.calls // 1000}k calls at most {growth['shell bridge']:.2f} MB "
          f"(goal within 1 MB)")


if __name__ == "__main__":
    main()
