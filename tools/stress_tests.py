#!/usr/bin/env python3
"""Runs tests of a build many times, several copies at once, as a busy machine runs them.

    tools/stress_tests.py [--build DIR] [--copies N] [--rounds R] [--ns] [--keep DIR] REGEX

Every test whose name matches REGEX runs R times in each of N copies that run side by side (N x R
runs a test). Each run is the test's own CTest command with its environment, so it runs in
folders of its own (cmake/TestFolders.sh) and meets no other run. --ns runs each copy in a private
user and network namespace of its own (unshare -rn), the loopback interface up. The output of a
failed run is kept in --keep (default: /tmp/stress-<time>/). At the end one line a test: runs,
failures, the failed cases and the load average seen; exits 1 when any run failed.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import threading
import time


def tests_of(build, regex):
    shown = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1", "-R", regex],
                           check=True, capture_output=True, text=True).stdout
    tests = []
    for test in json.loads(shown)["tests"]:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        environment = dict(e.split("=", 1) for e in properties.get("ENVIRONMENT", []))
        tests.append({
            "name": test["name"],
            "command": test["command"],
            "environment": environment,
            "cwd": properties.get("WORKING_DIRECTORY", build),
            "skip": properties.get("SKIP_RETURN_CODE"),
        })
    return tests


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("regex")
    parser.add_argument("--build", default="build")
    parser.add_argument("--copies", type=int, default=8)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--ns", action="store_true", help="each copy in a private network namespace")
    parser.add_argument("--keep", default=time.strftime("/tmp/stress-%Y%m%d-%H%M%S"))
    args = parser.parse_args()

    tests = tests_of(args.build, args.regex)
    if not tests:
        sys.exit(f"no test matches {args.regex}")
    os.makedirs(args.keep, exist_ok=True)
    lock = threading.Lock()
    results = {t["name"]: {"runs": 0, "failed": 0, "skipped": 0, "cases": {}, "seconds": 0.0} for t in tests}
    loads = []

    def run_copy(copy):
        for round_ in range(args.rounds):
            for test in tests:
                environment = dict(os.environ)
                environment.update(test["environment"])
                command = test["command"]
                if args.ns:
                    command = ["unshare", "-rn", "sh", "-c", 'ip link set lo up 2>/dev/null; exec "$@"', "sh"] + command
                started = time.monotonic()
                run = subprocess.run(command, cwd=test["cwd"], env=environment, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, errors="replace")
                took = time.monotonic() - started
                with lock:
                    loads.append(os.getloadavg()[0])
                    r = results[test["name"]]
                    r["runs"] += 1
                    r["seconds"] = max(r["seconds"], took)
                    if test["skip"] is not None and run.returncode == test["skip"]:
                        r["skipped"] += 1
                    elif run.returncode != 0:
                        r["failed"] += 1
                        cases = re.findall(r"^\[  FAILED  \] (\S+) \(", run.stdout, re.M)
                        limit = re.findall(r"did not end within its time limit", run.stdout)
                        for case in cases or (["time limit"] if limit else [f"exit {run.returncode}"]):
                            r["cases"][case] = r["cases"].get(case, 0) + 1
                        name = f"{test['name']}.{copy}.{round_}.log"
                        with open(os.path.join(args.keep, name), "w") as out:
                            out.write(run.stdout)
                        print(f"FAILED {test['name']} (copy {copy}, round {round_}, {took:.0f} s): "
                              f"{', '.join(cases) or run.returncode} -> {args.keep}/{name}", flush=True)

    copies = [threading.Thread(target=run_copy, args=(c,)) for c in range(args.copies)]
    for c in copies:
        c.start()
    for c in copies:
        c.join()

    failed = 0
    for name, r in results.items():
        failed += r["failed"]
        cases = ", ".join(f"{case} x{n}" for case, n in sorted(r["cases"].items()))
        print(f"{name}: {r['runs']} runs, {r['failed']} failed, {r['skipped']} skipped, longest {r['seconds']:.0f} s"
              + (f" ({cases})" if cases else ""))
    if loads:
        print(f"load average (1 min) at the runs' ends: {min(loads):.1f} to {max(loads):.1f}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
