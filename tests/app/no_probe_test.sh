#!/usr/bin/env bash
# The status probe of the on-screen tests writes what the screens show,
# decrypted metadata included, to a file named by LATERYN_TEST_STATUS_FILE:
# only the test build may contain it. The test build is searched too, so
# that a change in how the name is stored cannot make this test pass vacuously.
#   no_probe_test.sh SHIPPED_PROGRAM TEST_PROGRAM
set -euo pipefail
shipped=$1
test_build=$2
grep -qa LATERYN_TEST_STATUS_FILE "$test_build" || { echo "the test build has no probe to look for" >&2; exit 1; }
if grep -qa LATERYN_TEST_STATUS_FILE "$shipped"; then
  echo "$shipped contains the status probe" >&2
  exit 1
fi
