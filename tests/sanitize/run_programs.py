#!/usr/bin/env python3
"""Runs the CTest tests of a build tree one program at a time instead of one process per test.

CTest starts a GoogleTest program once for every test it found in it; under AddressSanitizer
each start costs about half a second (the instrumented program builds every parameterized
case, the conformance suites among them, before it picks its one test), which for some 1 400
unit tests is most of the sanitized run. Here each GoogleTest program runs once, with the
working folder and environment CTest would give it, and any other test runs as CTest would run
it. Prints a line per program, the output of those that failed, and a closing line in CTest's
own form ("N% tests passed, F tests failed out of T") for the test command's summary.

usage: run_programs.py <build dir> [ctest selection options, e.g. -LE e2e]
"""
import concurrent.futures
import json
import os
import re
import subprocess
import sys

FILTER = "--gtest_filter="
# Bound for one program; a hang fails its tests instead of the whole run.
LIMIT_S = 900


def properties(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}


def plan(build, selection):
    listed = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1", *selection],
                            check=True, capture_output=True, text=True).stdout
    groups = {}
    for test in json.loads(listed)["tests"]:
        props = properties(test)
        if props.get("DISABLED") or not test.get("command"):
            continue
        command = test["command"]
        env = tuple(props.get("ENVIRONMENT", []))
        cwd = props.get("WORKING_DIRECTORY", build)
        names = [a[len(FILTER):] for a in command if a.startswith(FILTER)]
        if names:
            # One run of the program covers all its tests; any other arguments are kept.
            # (Tests that CTest has disabled stay out: it is their run that is asked for.)
            rest = tuple(a for a in command
                         if not a.startswith(FILTER) and a != "--gtest_also_run_disabled_tests")
            key = ("gtest", rest, env, cwd)
            groups.setdefault(key, []).extend(names)
        else:
            groups[("plain", tuple(command), env, cwd, test["name"])] = [test["name"]]
    return groups


def run_group(key, names):
    kind, command, env, cwd = key[0], list(key[1]), key[2], key[3]
    environment = dict(os.environ)
    for item in env:
        name, _, value = item.partition("=")
        environment[name] = value
    try:
        done = subprocess.run(command, cwd=cwd, env=environment, capture_output=True, text=True,
                              errors="replace", timeout=LIMIT_S)
        output, status = done.stdout + done.stderr, done.returncode
    except subprocess.TimeoutExpired as e:
        output = (e.stdout or b"").decode(errors="replace") if isinstance(e.stdout, bytes) else (e.stdout or "")
        output += f"\n(stopped after {LIMIT_S} s)"
        status = -1
    if kind == "plain":
        passed = {names[0]} if status == 0 else set()
    else:
        # A test counts as passed only when the program said so; a crash fails the rest.
        passed = set(re.findall(r"^\[ +(?:OK|SKIPPED) +\] (\S+)", output, re.M))
        if status != 0:
            passed -= set(re.findall(r"^\[ +FAILED +\] (\S+)", output, re.M))
    ok = [n for n in names if n in passed]
    if status != 0 and len(ok) == len(names):
        # The program failed after its tests had passed (a leak report at exit, say).
        ok.pop()
    return command[0] if kind == "gtest" else key[4], len(names), len(ok), status, output


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__.split("\n\n")[-1].strip())
    build = os.path.abspath(sys.argv[1])
    groups = plan(build, sys.argv[2:])
    total = failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        results = pool.map(lambda item: run_group(*item), groups.items())
        for label, count, ok, status, output in results:
            total += count
            failed += count - ok
            verdict = "passed" if ok == count and status == 0 else "FAILED"
            print(f"{os.path.relpath(label, build) if label.startswith(build) else label}: "
                  f"{ok}/{count} tests {verdict}", flush=True)
            if verdict != "passed":
                print(output[-6000:], flush=True)
    percent = 100 if total == 0 else (total - failed) * 100 // total
    print(f"\n{percent}% tests passed, {failed} tests failed out of {total}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
