#!/bin/bash
# The check that operating-system calls stay in platform/, on the small tree in os_calls/: it fails
# naming the raw calls of the tree (a send, and a log's write, read, ioctl, thread start and a send
# in parentheses) and nothing else (not the lookalikes beside them in comments, literals, members
# and local lambdas, not the folders outside the rule, not the allowed file), and it fails on an
# allow-list line whose file makes no such call.
# Usage: os_calls_test.sh <python> <check script> <scratch folder>
set -u
python=$1 check=$2 scratch=$3
tree=$(dirname "$0")/os_calls
rm -rf "$scratch"
mkdir -p "$scratch"

if "$python" "$check" "$tree" "$tree/allowed.txt" >"$scratch/raw.log" 2>&1; then
  cat "$scratch/raw.log"
  echo "FAIL: the check passed a tree with raw calls"
  exit 1
fi
expected="drivers/stream/raw_cam/raw_device.cc:20: send: return ::send(fd, data, size, MSG_NOSIGNAL) == static_cast<long>(size);
drivers/stream/raw_cam/raw_log.cc:16: write: (void)::write(fd, text, size);
drivers/stream/raw_cam/raw_log.cc:17: ioctl: (void)ioctl(fd, FIONREAD, &size);
drivers/stream/raw_cam/raw_log.cc:18: pthread_create: (void)pthread_create(&t, nullptr, nullptr, nullptr);
drivers/stream/raw_cam/raw_log.cc:19: sendto: (void)(::sendto)(fd, text, size, 0, nullptr, 0);
drivers/stream/raw_cam/raw_log.cc:20: read: (void)::read(fd, buf, 4);
allowed: sdk/ping/src/icmp.cc (1 call)"
if [ "$(grep -v '^6 operating-system calls outside platform/' "$scratch/raw.log")" != "$expected" ]; then
  cat "$scratch/raw.log"
  echo "FAIL: the check did not name exactly the raw calls (and the allowed file)"
  exit 1
fi

{ cat "$tree/allowed.txt"; echo "sdk/ping/src/gone.cc  # no longer there"; } >"$scratch/stale.txt"
if "$python" "$check" "$tree" "$scratch/stale.txt" >"$scratch/stale.log" 2>&1 ||
    ! grep -q "stale.txt: sdk/ping/src/gone.cc makes no such call" "$scratch/stale.log"; then
  cat "$scratch/stale.log"
  echo "FAIL: the check did not refuse the allow-list line of a file that makes no such call"
  exit 1
fi
echo "PASS"
