#!/usr/bin/env python3
"""Bridge benchmark: round trips per second of "plugin:app|version" from the shell's own local
origin (zkapp://localhost/), beside a bare WebKitGTK program fetching a custom scheme whose
handler answers what the bridge answers, in alternating short runs; and in one long run each, the
main-process RSS after 1 000 calls and after all of them (100 000 by default).

With --transport message the shell's page is message.html, under a policy that refuses the
bridge's scheme, so that the bridge falls back to its message channel; the reference is a bare
WebKitGTK program whose page posts messages of the bridge's shape and whose handler answers
each with a reply script, as the shell does. No memory run unless --memory-calls is given.

The bench variant's dashboard root forwards the window to its local origin, whose page
(bridge.html, also the bare program's page) runs the calls and reports to the test
dashboard. The page waits at two checkpoints while the driver reads the idle process's RSS.

usage: run.py [--build DIR] [--transport scheme|message] [--rounds N] [--calls N]
              [--memory-calls N] [--summary FILE]   (runs itself under Xvfb)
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


def tree_cpu_ticks(pid):
    """CPU time (clock ticks) of a process, and of it and its helpers (the web engine's
    processes) together."""
    own = benchlib.cpu_ticks(pid)
    total = own
    for p in benchlib.descendants(pid):
        try:
            total += benchlib.cpu_ticks(p)
        except OSError:
            pass
    return own, total


def write_forward(path, page, query):
    # The shell opens the dashboard's root: this page sends the window to the local origin.
    with open(path, "w") as f:
        f.write('<!doctype html><meta charset="utf-8"><title>to the local origin</title>'
                f'<script>location.href = "zkapp://localhost/{page}{query}";</script>')


def one_run(server, program, profile, log, calls, transport):
    """(calls per second, CPU ms per call of all the program's processes, RSS after the
    warm-up, RSS at the end, CPU ms per call of the main process) of one run of `calls`
    calls."""
    env = profile.env()
    write_forward(server.forward, program["file"], program["query"](calls))
    server.gate.reset()
    before = server.report_count()
    argv = [a(calls) if callable(a) else a for a in program["argv"]]
    proc, _ = benchlib.spawn(argv, env, log)
    try:
        rss, ticks = [], []
        for n, phase in enumerate(("warm", "done")):
            report, _ = server.wait_report(before + n, 600,
                                           f"the {phase} report of {program['name']}")
            if report.get("phase") != phase or report.get("program") != program["page"]:
                raise AssertionError(f"{program['name']}: unexpected report {report}")
            if phase == "warm":
                value = report.get("value")
                if value != "1.0.2":
                    raise AssertionError(f"{program['name']} answered {value!r}, not the version")
                if report.get("transport", "scheme") != transport:
                    raise AssertionError(f"{program['name']}: the page ran {report.get('transport')}")
                # In the shell the message transport is the bridge's fallback: its scheme
                # request must have been refused by the page's policy.
                refused = report.get("refused")
                if program["page"] == "shell" and (transport == "message") != bool(
                        refused and refused.startswith("ipc")):
                    raise AssertionError(f"shell, {transport} transport: the page's policy "
                                         f"refused {refused!r}")
            else:
                rate = report["rate"]
            benchlib.wait_idle(proc.pid)
            rss.append(benchlib.status_kb(proc.pid))
            ticks.append(tree_cpu_ticks(proc.pid))
            server.gate.open()
    finally:
        benchlib.stop(proc)
    def per_call(which):
        return ((ticks[1][which] - ticks[0][which]) * 1000 / os.sysconf("SC_CLK_TCK") /
                (calls - WARM))
    return rate, per_call(1), rss[0], rss[1], per_call(0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.environ.get("ZK_BUILD_DIR",
                                                          os.path.join(benchlib.REPO, "build")))
    parser.add_argument("--transport", choices=("scheme", "message"), default="scheme",
                        help="the bridge's transport to measure (default: scheme)")
    parser.add_argument("--rounds", type=int, default=8, help="rate runs of each program")
    parser.add_argument("--calls", type=int, default=10000, help="calls in a rate run")
    parser.add_argument("--memory-calls", type=int, default=None,
                        help="calls in the memory run of each program (default: 100000 for the "
                             "scheme transport, none for messages)")
    benchlib.add_summary_option(parser)
    args = parser.parse_args()
    message = args.transport == "message"
    if args.memory_calls is None:
        args.memory_calls = 0 if message else 100000
    build = os.path.abspath(args.build)
    paths = benchlib.build_paths(build)
    shell_exe = os.path.join(paths["bin"], "zelkora-merchant-bench")
    bare_exe = os.path.join(paths["bin"], "zk_bench_bare_message" if message
                            else "zk_bench_bare_scheme")
    # The message page is made by the build (bridge.html under a policy).
    page = (os.path.join(build, "bench", "bridge", "frontend", "message.html") if message
            else PAGE)
    benchlib.require_files(shell_exe, bare_exe, page, paths["cert"], paths["key"])
    benchlib.under_xvfb()

    def query(calls):
        return (f"?calls={calls}&warm={WARM}&report={paths['origin']}" +
                ("&transport=message" if message else ""))

    file = os.path.basename(page)
    bare_name = "bare message" if message else "bare scheme fetch"
    programs = [
        {"name": "shell bridge", "page": "shell", "argv": [shell_exe], "query": query,
         "file": file},
        {"name": bare_name, "page": "bare", "query": query, "file": file,
         "argv": [bare_exe, page, lambda calls: f"benchpage://localhost/{file}" + query(calls),
                  "localhost", paths["cert"]]},
    ]
    load_before = os.getloadavg()[0]
    root, cleanup = benchlib.scratch("zk-bench-bridge-")
    log = os.path.join(root, "stderr.txt")
    rates = {p["name"]: [] for p in programs}
    memory = {}
    try:
        with benchlib.stderr_tail_on_failure(log):
            with benchlib.BenchServer(paths, {"/": os.path.join(root, "to-local.html")}) as server:
                server.forward = os.path.join(root, "to-local.html")
                profiles = {p["name"]: benchlib.Profile(root, f"p{i}") for i, p in enumerate(programs)}
                # Many short runs, alternating, so that a change in the machine's load hits both.
                for i in range(args.rounds):
                    for p in (programs if i % 2 == 0 else programs[::-1]):
                        r = one_run(server, p, profiles[p["name"]], log, args.calls,
                                    args.transport)
                        rates[p["name"]].append(r)
                        print(f"round {i + 1}/{args.rounds} {p['name']:18} {r[0]:6.0f} calls/s "
                              f"{r[1]:6.3f} CPU ms/call", file=sys.stderr)
                for p in programs if args.memory_calls else ():
                    memory[p["name"]] = one_run(server, p, profiles[p["name"]], log,
                                                args.memory_calls, args.transport)
                    r = memory[p["name"]]
                    print(f"memory run {p['name']:18} RSS {r[2] / 1024:.1f} -> {r[3] / 1024:.1f} MB",
                          file=sys.stderr)
    finally:
        cleanup()

    print(f"\nround trips of awaited calls, {args.transport} transport: {args.rounds} runs of "
          f"{args.calls - WARM} timed calls (after {WARM}) each, alternating "
          f"(Xvfb, {os.cpu_count()} CPUs, load average {load_before:.2f} -> "
          f"{os.getloadavg()[0]:.2f})")
    memory_columns = (f"{'RSS@1k MB':>10} {f'RSS@{args.memory_calls // 1000}k MB':>11} "
                      f"{'growth MB':>10}" if memory else "")
    print(f"{'program':18} {'median calls/s':>15} {'min':>7} {'max':>7} {'CPU ms/call':>12} "
          f"{'(main proc)':>11} " + memory_columns)
    median = {}
    for p in programs:
        rs = rates[p["name"]]
        s = benchlib.summary([r[0] for r in rs])
        cpu = benchlib.summary([r[1] for r in rs])
        main_cpu = benchlib.summary([r[4] for r in rs])
        median[p["name"]] = (s["median"], cpu["median"])
        line = (f"{p['name']:18} {s['median']:15.0f} {s['min']:7.0f} {s['max']:7.0f} "
                f"{cpu['median']:12.3f} {main_cpu['median']:11.3f}")
        if memory:
            m = memory[p["name"]]
            line += f" {m[2] / 1024:10.1f} {m[3] / 1024:11.1f} {(m[3] - m[2]) / 1024:10.2f}"
        print(line)
    shell, bare = median["shell bridge"], median[bare_name]
    goal = 0.95 if message else 0.9
    line = (f"\nshell / bare: {shell[0] / bare[0]:.3f}x the round-trip rate (goal >= {goal}x), "
            f"{shell[1] / bare[1]:.3f}x the CPU time per call")
    growth = {}
    if memory:
        growth = {n: (m[3] - m[2]) / 1024 for n, m in memory.items()}
        line += (f"; shell main-process RSS {growth['shell bridge']:+.2f} MB from 1k to "
                 f"{args.memory_calls // 1000}k calls (goal within 1 MB)")
    # Each round runs both programs back to back: the median of the rounds' own ratios is less
    # moved by a change of load between rounds than the ratio of the medians.
    paired = benchlib.summary([a[0] / b[0] for a, b in zip(rates["shell bridge"], rates[bare_name])])
    line += f"\nmedian of the rounds' own rate ratios: {paired['median']:.3f}x"
    print(line)
    if message:
        figures = {"transport": "message", "rounds": args.rounds,
                   "message_calls_per_s": [shell[0], bare[0]],
                   "message_cpu_ms_per_call": [shell[1], bare[1]]}
    else:
        figures = {"rounds": args.rounds, "calls_per_s": [shell[0], bare[0]],
                   "cpu_ms_per_call": [shell[1], bare[1]]}
    if memory:
        figures["rss_growth_mb"] = [growth["shell bridge"], growth[bare_name]]
        figures["memory_calls"] = args.memory_calls
    benchlib.write_summary(args.summary, figures)

if __name__ == "__main__":
    main()
