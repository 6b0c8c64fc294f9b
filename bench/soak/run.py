#!/usr/bin/env python3
"""Soak: a merchant's day compressed into minutes, on the test variant of the shell against
the local HTTPS test dashboard.

Phases, one after the other, in one run of the shell:
  navigations  the window goes through --navigations pages of three kinds (text, a large
               table, a form with scripts), each page sending the window to the next;
  links        --links deep links through later launches, back to back;
  bridge       --calls command-bridge calls from a page of the shell's own local origin
               (a deep link's consume page sends the window there), each awaited in turn;
  kills        --kills times the page's web process is killed (the window reloads it or shows
               its own page; a deep link brings the dashboard back);
  downloads    --downloads files saved through deep links whose consume page is a download.
The main process and the web processes are sampled (resident memory, open descriptors,
threads) before and after each phase and every --sample-every navigations. One table is
printed: growth per 1 000 navigations, per 1 000 links and per 1 000 bridge calls, links
delivered in order and none lost, bridge calls answered, crashes, the time the last link took
beside the first.

usage: run.py [--build DIR] [--navigations N] [--links N] [--calls N] [--kills N] [--downloads N]
              [--sample-every N] [--check] [--no-settle] [--summary FILE]
              (runs itself under Xvfb)

--check ends with status 1 when a link is lost or out of order, a bridge call failed, a
download is missing, or the shell ended; memory and time are reported, never checked.
"""
import argparse
import os
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "startup"))
import benchlib  # noqa: E402

KINDS = ("text", "table", "form")
DOWNLOAD = bytes(range(256)) * 256  # 64 KiB


def page(n, kind, last):
    """A page of one of the kinds that reports its number and sends the window on."""
    body = {
        "text": "<p>" + "Orders of the day. " * 200 + "</p>",
        "table": "<table>" + "".join(f"<tr><td>{i}</td><td>order {i}</td><td>{i * 3}.50</td></tr>"
                                     for i in range(300)) + "</table>",
        "form": "<form><input name=q><select name=s>" +
                "".join(f"<option>{i}</option>" for i in range(100)) +
                "</select><button>Find</button></form><script>"
                "var items = []; for (var i = 0; i < 2000; i++) items.push({id: i});"
                "document.title = 'form ' + items.length;</script>",
    }[kind]
    following = "" if n >= last else (
        f"location.replace('/soak/page?n={n + 1}');")
    return (f"<!doctype html><meta charset=utf-8><title>{kind} {n}</title>{body}<script>"
            f"fetch('/report', {{method: 'POST', body: JSON.stringify({{kind: 'nav', n: {n}}})}})"
            f".then(function () {{ {following} }});</script>")


def web_processes(pid):
    found = []
    for child in benchlib.descendants(pid):
        try:
            with open(f"/proc/{child}/cmdline", "rb") as f:
                if b"WebKitWebProcess" in f.read():
                    found.append(child)
        except OSError:
            pass
    return found


def facts(pid):
    """(resident KiB, open descriptors, threads) of one process; zeros once it is gone."""
    try:
        return (benchlib.status_kb(pid), len(os.listdir(f"/proc/{pid}/fd")),
                benchlib.status_kb(pid, "Threads"))
    except (OSError, RuntimeError):
        return (0, 0, 0)


class Sampler:
    def __init__(self, shell_pid, settle):
        self.pid = shell_pid
        self.settle = settle  # wait for the main process to be idle before a sample
        self.samples = []  # (label, main facts, web facts summed over the web processes)

    def take(self, label):
        print(f"progress: {label}", file=sys.stderr, flush=True)
        if self.settle:
            benchlib.wait_idle(self.pid, quiet=0.3, timeout=5)
        web = [facts(p) for p in web_processes(self.pid)]
        summed = tuple(sum(f[i] for f in web) for i in range(3)) if web else (0, 0, 0)
        self.samples.append((label, facts(self.pid), summed))
        return self.samples[-1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.environ.get("ZK_BUILD_DIR",
                                                          os.path.join(benchlib.REPO, "build")))
    parser.add_argument("--navigations", type=int, default=10000)
    parser.add_argument("--links", type=int, default=1000)
    parser.add_argument("--calls", type=int, default=10000)
    parser.add_argument("--kills", type=int, default=100)
    parser.add_argument("--downloads", type=int, default=100)
    parser.add_argument("--sample-every", type=int, default=1000)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--no-settle", action="store_true",
                        help="sample at once, without waiting for the main process to be idle")
    benchlib.add_summary_option(parser)
    args = parser.parse_args()
    benchlib.under_xvfb()

    paths = benchlib.build_paths(os.path.abspath(args.build))
    exe = os.path.join(paths["bin"], "zelkora-merchant-test")
    benchlib.require_files(exe, paths["cert"])
    root, cleanup = benchlib.scratch("zk-soak-")
    misses = []
    try:
        profile = benchlib.Profile(root, "user")
        env = profile.env()
        downloads = os.path.join(profile.home, "Downloads")
        os.makedirs(os.path.join(profile.home, ".config"), exist_ok=True)
        with open(os.path.join(profile.home, ".config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        last = max(args.navigations - 1, 0)
        consumed = []        # (n, monotonic time) of each consume request
        lock = threading.Lock()

        with benchlib.BenchServer(paths, {}) as server:
            dashboard = server.dashboard

            def soak_page(handler):
                query = handler.path.split("?", 1)[1] if "?" in handler.path else "n=0"
                n = int(query.split("=", 1)[1])
                handler._send(200, page(n, KINDS[n % len(KINDS)], last))

            def consume(handler):
                query = handler.path.split("?", 1)[1]
                with lock:
                    consumed.append((query, time.monotonic()))
                if query.startswith("calls="):
                    # The bridge phase: on to the shell's own page that makes the calls.
                    target = (f"zkapp://localhost/soak-bridge.html?{query}"
                              f"&every={args.sample_every}&report={paths['origin']}")
                    handler._send(200, "<!doctype html><title>to the bridge page</title><script>"
                                  f"location.replace('{target}');</script>")
                elif query.startswith("dl="):
                    handler._send(200, DOWNLOAD, "application/octet-stream",
                                  {"Content-Disposition":
                                   f'attachment; filename="soak-{query[3:]}.bin"'})
                else:
                    handler._send(200, "<!doctype html><title>consumed</title>consumed")

            dashboard.route("/", lambda h: soak_page(h))
            dashboard.route("/soak/page", soak_page)
            dashboard.route("/desktop/consume", consume)
            log = os.path.join(root, "stderr.txt")
            shell, _ = benchlib.spawn([exe], env, log)
            sampler = Sampler(shell.pid, not args.no_settle)
            records = server.records
            with benchlib.stderr_tail_on_failure(log):
                def navs():
                    return len(records.reports_of("nav"))

                # Navigations.
                started = time.monotonic()
                records.wait_for(lambda r: navs() >= 1, 60, "the first page")
                sampler.take("start")
                mark = args.sample_every
                while mark <= args.navigations:
                    records.wait_for(lambda r: navs() >= mark, 600, f"{mark} navigations")
                    sampler.take(f"{mark} navigations")
                    mark += args.sample_every
                records.wait_for(lambda r: navs() >= args.navigations, 600,
                                 f"{args.navigations} navigations")
                nav_seconds = time.monotonic() - started
                nav_sample = sampler.take("navigations done")

                # Links, back to back through later launches.
                launched = []
                for i in range(args.links):
                    launched.append(time.monotonic())
                    done = subprocess.run([exe, f"zelkora://soak/callback?n={i}"], env=env,
                                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL, timeout=60)
                    if done.returncode != 0:
                        misses.append(f"launch {i} ended with {done.returncode}")
                expected = [f"n={i}" for i in range(args.links)]
                deadline = time.monotonic() + 60 + args.links * 0.5
                while time.monotonic() < deadline:
                    with lock:
                        if len(consumed) >= args.links:
                            break
                    time.sleep(0.1)
                with lock:
                    got = [q for q, _ in consumed]
                    times = [t for _, t in consumed]
                in_order = got == expected
                if not in_order:
                    missing = len(set(expected) - set(got))
                    misses.append(f"links: {len(got)} consumed, {missing} lost, "
                                  f"in order: {got[:len(expected)] == expected[:len(got)]}")
                first_link = times[0] - launched[0] if times else float("nan")
                last_link = (times[args.links - 1] - launched[args.links - 1]
                             if len(times) >= args.links else float("nan"))
                link_sample = sampler.take("links done")

                # Bridge calls from the shell's own local page, sampled as they go.
                bridge_started = time.monotonic()
                bridge_failed = 0
                if args.calls:
                    def calls_made():
                        reports = records.reports_of("bridge")
                        return max((r.get("n", 0) for r in reports), default=0)
                    subprocess.run([exe, f"zelkora://soak/bridge?calls={args.calls}"], env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, timeout=60)
                    records.wait_for(lambda r: calls_made() >= 1, 60, "the first bridge report")
                    bridge_first = sampler.take("first bridge calls")
                    mark = 2 * args.sample_every
                    while mark < args.calls:
                        records.wait_for(lambda r: calls_made() >= mark, 600,
                                         f"{mark} bridge calls")
                        sampler.take(f"{mark} bridge calls")
                        mark += args.sample_every
                    records.wait_for(lambda r: calls_made() >= args.calls, 600,
                                     f"{args.calls} bridge calls")
                    bridge_failed = max(r.get("failed", 0) for r in records.reports_of("bridge"))
                    if bridge_failed:
                        misses.append(f"bridge: {bridge_failed} of {args.calls} calls failed")
                bridge_seconds = time.monotonic() - bridge_started
                bridge_sample = sampler.take("bridge calls done")
                if not args.calls:
                    bridge_first = bridge_sample

                # Killed web processes: each death, then a link that brings the page back.
                crashes = 0
                died_at = None
                for k in range(args.kills):
                    victims = web_processes(shell.pid)
                    for p in victims:
                        try:
                            os.kill(p, signal.SIGKILL)
                        except ProcessLookupError:
                            pass
                    killed_at = time.monotonic()
                    # A death within a minute of the one before shows the stopped page instead
                    # of a reload; a link that came before the death was noticed would wait on
                    # that page for the user's Reload. The link goes once the stopped page has
                    # its web process; after a first death, at once.
                    stopped = died_at is not None and killed_at - died_at < 60
                    died_at = killed_at
                    if stopped:
                        settle = time.monotonic() + 30
                        while (time.monotonic() < settle and shell.poll() is None
                               and not set(web_processes(shell.pid)) - set(victims)):
                            time.sleep(0.05)
                    with lock:
                        before = len(consumed)
                    subprocess.run([exe, f"zelkora://soak/back?k={k}"], env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, timeout=60)
                    # This link's own consume page: a reload of the page before it (itself a
                    # consume page) does not count.
                    deadline = time.monotonic() + 60
                    while time.monotonic() < deadline and shell.poll() is None:
                        with lock:
                            if any(q == f"k={k}" for q, _ in consumed[before:]):
                                break
                        time.sleep(0.05)
                    with lock:
                        arrived = any(q == f"k={k}" for q, _ in consumed[before:])
                    if not arrived and shell.poll() is None:
                        misses.append(f"the link sent as web process {k + 1} died did not arrive")
                    if shell.poll() is not None:
                        crashes += 1
                        misses.append(f"the shell ended with {shell.returncode} after kill {k}")
                        break
                kill_sample = sampler.take("kills done")

                # Downloads through consume pages that are downloads.
                for d in range(args.downloads):
                    subprocess.run([exe, f"zelkora://soak/file?dl={d}"], env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, timeout=60)
                want = {f"soak-{d}.bin" for d in range(args.downloads)}

                def saved():
                    try:
                        return {n for n in os.listdir(downloads)
                                if n in want and os.path.getsize(os.path.join(downloads, n))
                                == len(DOWNLOAD)}
                    except FileNotFoundError:
                        return set()
                deadline = time.monotonic() + 60 + args.downloads
                while time.monotonic() < deadline and saved() != want:
                    time.sleep(0.1)
                if saved() != want:
                    misses.append(f"downloads: {len(saved())} of {len(want)} saved whole")
                end_sample = sampler.take("downloads done")
                if shell.poll() is not None and crashes == 0:
                    crashes = 1
                    misses.append(f"the shell ended with {shell.returncode}")
            benchlib.stop(shell)

        def per_thousand(a, b, count, index):
            return (b[1][index] - a[1][index]) * 1000 / count if count else 0

        samples = sampler.samples
        warm = samples[1] if len(samples) > 2 else samples[0]
        warm_navs = args.navigations - (args.sample_every if len(samples) > 2 else 0)
        rows = [
            ("navigations", f"{args.navigations} in {nav_seconds:.0f} s"),
            ("main RSS growth per 1 000 navigations, once warm",
             f"{(nav_sample[1][0] - warm[1][0]) * 1000 / max(warm_navs, 1) / 1024:.2f} MiB"),
            ("web processes' RSS growth per 1 000 navigations, once warm",
             f"{(nav_sample[2][0] - warm[2][0]) * 1000 / max(warm_navs, 1) / 1024:.2f} MiB"),
            ("main open files / threads: start → after navigations",
             f"{samples[0][1][1]} → {nav_sample[1][1]} / {samples[0][1][2]} → {nav_sample[1][2]}"),
            ("links consumed in order, none lost",
             f"{'yes' if in_order else 'no'} ({len(got)} of {args.links})"),
            ("main RSS growth per 1 000 links",
             f"{per_thousand(nav_sample, link_sample, args.links, 0) / 1024:.2f} MiB"),
            ("main open files / threads: before → after links",
             f"{nav_sample[1][1]} → {link_sample[1][1]} / {nav_sample[1][2]} → {link_sample[1][2]}"),
            ("first link: launch → consume request", f"{first_link * 1000:.0f} ms"),
            ("last link: launch → consume request", f"{last_link * 1000:.0f} ms"),
            ("bridge calls", f"{args.calls} in {bridge_seconds:.0f} s, {bridge_failed} failed"),
            ("main RSS growth per 1 000 bridge calls, once warm",
             f"{per_thousand(bridge_first, bridge_sample, max(args.calls - args.sample_every, 0), 0) / 1024:.2f} MiB"),
            ("main open files / threads: before → after bridge calls",
             f"{link_sample[1][1]} → {bridge_sample[1][1]} / {link_sample[1][2]} → {bridge_sample[1][2]}"),
            ("web processes killed / shell crashes", f"{args.kills} / {crashes}"),
            ("main open files / threads: after kills", f"{kill_sample[1][1]} / {kill_sample[1][2]}"),
            ("downloads saved whole", f"{len(saved())} of {args.downloads}"),
            ("main RSS: start → end", f"{samples[0][1][0] / 1024:.1f} → {end_sample[1][0] / 1024:.1f} MiB"),
            ("main open files / threads: end", f"{end_sample[1][1]} / {end_sample[1][2]}"),
        ]
        print("| measure | value |\n|---|---|")
        for name, value in rows:
            print(f"| {name} | {value} |")
        print("\nsamples (label: main RSS KiB, fds, threads | web RSS KiB, fds, threads):")
        for label, m, w in samples:
            print(f"  {label}: {m[0]}, {m[1]}, {m[2]} | {w[0]}, {w[1]}, {w[2]}")
        load = os.getloadavg()
        print(f"load average at the end: {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")
        benchlib.write_summary(args.summary, {"rows": rows, "misses": misses})
        for miss in misses:
            print("MISS: " + miss, file=sys.stderr)
        return 1 if args.check and misses else 0
    finally:
        cleanup()


if __name__ == "__main__":
    sys.exit(main())
