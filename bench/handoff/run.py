#!/usr/bin/env python3
"""Hand-off benchmark: a second launch of the shell, exec -> exit 0 including the round trip
to the running first instance, beside the exec of /bin/true, in one run (Google Benchmark,
repetitions interleaved at random).

The first instance is the test variant with its window on the local test dashboard, started
in isolated XDG folders; every second launch uses the same folders, so it finds the first.

usage: run.py [--build DIR] [--runs N]   (runs itself under Xvfb)
"""
import argparse
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "startup"))
import benchlib  # noqa: E402

PAGE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "startup",
                    "page.html")


def open_fds(pid):
    """The process's open descriptors and what they are."""
    fds = {}
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            fds[int(fd)] = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            pass
    return fds


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.environ.get("ZK_BUILD_DIR",
                                                          os.path.join(benchlib.REPO, "build")))
    parser.add_argument("--runs", type=int, default=100)
    benchlib.add_summary_option(parser)
    args = parser.parse_args()
    paths = benchlib.build_paths(os.path.abspath(args.build))
    shell_exe = os.path.join(paths["bin"], "zelkora-merchant-test")
    bench_exe = os.path.join(paths["bin"], "zk_bench_handoff")
    benchlib.require_files(shell_exe, bench_exe, paths["cert"], paths["key"])
    benchlib.under_xvfb()

    root, cleanup = benchlib.scratch("zk-bench-handoff-")
    log = os.path.join(root, "first-instance-stderr.txt")
    try:
        with benchlib.BenchServer(paths, {"/": PAGE}) as server:
            env = benchlib.Profile(root, "profile").env()
            first, _ = benchlib.spawn([shell_exe], env, log)
            try:
                server.wait_report(0, 60, "the first instance's page load report")
                benchlib.wait_idle(first.pid)
                fds_before = open_fds(first.pid)
                # A few launches first, so that the measured ones find the disk cache warm.
                for _ in range(3):
                    done = subprocess.run([shell_exe], env=env, capture_output=True, timeout=30)
                    if done.returncode != 0:
                        sys.exit(f"a second launch did not hand off (status {done.returncode}): "
                                 f"{done.stderr.decode(errors='replace').strip()}")
                out = os.path.join(root, "handoff.json")
                subprocess.run([bench_exe, f"--second-launch={shell_exe}",
                                f"--benchmark_repetitions={args.runs}",
                                "--benchmark_enable_random_interleaving=true",
                                "--benchmark_format=console", f"--benchmark_out={out}",
                                "--benchmark_out_format=json"],
                               env=env, check=True, stdout=subprocess.DEVNULL, timeout=600)
                alive = first.poll() is None
                benchlib.wait_idle(first.pid)
                fds_after = open_fds(first.pid) if alive else None
            finally:
                benchlib.stop(first)
        with open(out) as f:
            runs = json.load(f)["benchmarks"]
    finally:
        cleanup()

    errors = [r for r in runs if r.get("error_occurred")]
    if errors:
        sys.exit(f"{len(errors)} launches failed: {errors[0].get('error_message')}")
    print(f"\nexec -> exit 0, {args.runs} launches each, interleaved at random "
          f"(Xvfb, {os.cpu_count()} CPUs)")
    print(f"{'program':30} {'median ms':>10} {'IQR ms':>8} {'min':>7} {'max':>7} "
          f"{'CPU ms (median)':>16}")
    medians = {}
    cpu_medians = {}
    for name, label in (("exec/trivial", "/bin/true"),
                        ("exec/second_launch", "second launch (hand-off)")):
        mine = [r for r in runs if r["run_name"].split("/iterations")[0] == name
                and r.get("run_type") == "iteration"]
        s = benchlib.summary([r["real_time"] for r in mine])
        cpu = benchlib.summary([r["cpu_ms"] for r in mine])
        medians[name] = s["median"]
        cpu_medians[name] = cpu["median"]
        print(f"{label:30} {s['median']:10.2f} {s['iqr']:8.2f} {s['min']:7.2f} {s['max']:7.2f} "
              f"{cpu['median']:16.2f}")
    print(f"\nsecond launch median {medians['exec/second_launch']:.2f} ms; "
          f"minus /bin/true: {medians['exec/second_launch'] - medians['exec/trivial']:.2f} ms; "
          f"first instance {'still running' if alive else 'GONE'}, "
          f"open descriptors {len(fds_before)} before, "
          f"{len(fds_after) if fds_after is not None else '-'} after")
    benchlib.write_summary(args.summary, {
        "runs": args.runs,
        "elapsed_ms": [medians["exec/second_launch"], medians["exec/trivial"]],
        "cpu_ms": [cpu_medians["exec/second_launch"], cpu_medians["exec/trivial"]],
        "first_instance_alive": alive,
    })
    if fds_after:
        added = sorted(v for k, v in fds_after.items() if fds_before.get(k) != v)
        if added:
            print("descriptors the first instance opened meanwhile: " + ", ".join(added))


if __name__ == "__main__":
    main()
