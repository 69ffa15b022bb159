#!/bin/sh
# The namespace guard: a namespace test program run directly, or in a namespace with an interface
# the wrapper did not make, stops before its first test with the guard's message; run through
# run_in_netns.sh it passes.
# Usage: guard_refusal_test.sh <namespace test program>
set -u
program=$1
wrapper=$(dirname "$0")/run_in_netns.sh
failed=0

expect_refusal() {
  what=$1
  shift
  out=$("$@" 2>&1)
  rc=$?
  if [ "$rc" -eq 0 ]; then
    echo "FAIL ($what): the program ran (status 0)"
    failed=1
  elif ! printf '%s\n' "$out" | grep -q "netns guard: this test program must run inside a network namespace"; then
    echo "FAIL ($what): status $rc without the guard's message:"
    printf '%s\n' "$out"
    failed=1
  elif printf '%s\n' "$out" | grep -q "RUN "; then
    echo "FAIL ($what): a test started before the refusal"
    failed=1
  else
    echo "ok ($what): $(printf '%s\n' "$out" | grep "netns guard")"
  fi
}

expect_refusal "run directly" env -u NETDEV_NETNS_IFACES "$program"
# The mark alone is not enough: an interface the wrapper did not make is refused too.
expect_refusal "stray interface" "$wrapper" /bin/sh -ec \
  'ip link add stray0 type veth peer name stray1; exec "$0"' "$program"

if ! out=$("$wrapper" "$program" 2>&1); then
  echo "FAIL (through the wrapper): the program did not pass:"
  printf '%s\n' "$out"
  failed=1
else
  echo "ok (through the wrapper)"
fi
exit $failed
