#!/usr/bin/env python3
"""scripts/check-layers on a small tree with one include against the layer
map per file (tests/data/layers) and on the real tree.

    check_layers_test.py CHECKER FIXTURE_TREE REAL_TREE
"""
import subprocess
import sys

# Every fault in the fixture tree, as the checker names it. The files in the
# tree that are not listed hold only allowed includes: the timelock layer's
# own use of blst and of lower layers, a public header including a public
# one, net including jobs, a program including public headers and jobs.
EXPECTED = [
    'app/screens/open_screen.cpp: blst\'s header outside the timelock layer',
    'cli/main.cpp: "timelock/tlock.hpp" is private to the protocol library',
    'core/crypto/envelope.cpp: blst\'s header outside the timelock layer\'s private headers: <blst.h>',
    'core/crypto/envelope.cpp: "lateryn/timelock/beacon.hpp" belongs to timelock, above crypto',
    'core/include/lateryn/base/hex.hpp: public header includes the private "base/hex_detail.hpp"',
    'jobs/seal_job.cpp: "net/fetch.hpp": jobs may include only from jobs and lateryn/',
]


def run(checker, root):
    return subprocess.run([sys.executable, checker, root], capture_output=True, text=True, timeout=120)


def main():
    checker, fixtures, real = sys.argv[1:4]
    failures = []

    faulty = run(checker, fixtures)
    if faulty.returncode != 1:
        failures.append(f"the fixture tree: exit status {faulty.returncode}, expected 1")
    named = [line for line in faulty.stderr.splitlines() if not line.startswith("check-layers:")]
    for fault in EXPECTED:
        if fault not in named:
            failures.append(f"not named: {fault}")
    for line in named:
        if line not in EXPECTED:
            failures.append(f"named but allowed: {line}")

    clean = run(checker, real)
    if clean.returncode != 0:
        failures.append(f"the real tree: exit status {clean.returncode}\n{clean.stderr}")

    for failure in failures:
        print(failure, file=sys.stderr)
    if failures:
        print("--- the checker on the fixture tree said:\n" + faulty.stderr, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
