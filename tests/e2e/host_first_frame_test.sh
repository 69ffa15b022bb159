#!/usr/bin/env bash
# netdev-host run against a camera that takes the connection and never sends a frame: the run
# lasts --duration seconds, plus at most --first-frame-wait more while no frame has come, and no
# longer (it used to wait 20 s more whatever was asked). The progress lines count the seconds.
set -eu
bin="$1"
work="$(mktemp -d)"
camera_pid=""
# The camera's own exit status (it is killed) never decides the test's.
cleanup() {
  local status=$?
  if [ -n "$camera_pid" ]; then
    kill "$camera_pid" 2>/dev/null || true
    wait "$camera_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
mkfifo "$work/ready"
# Takes every connection and keeps it open without a byte, on a port the system picks.
/usr/bin/python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
print(s.getsockname()[1], flush=True)
held = []
while True:
    held.append(s.accept()[0])
' > "$work/ready" &
camera_pid=$!
read -r port < "$work/ready"
seconds() {
  "$bin/netdev-host" run --driver "$bin/test_cam.so" --address 127.0.0.1 --port "$port" --duration 1 "$@" \
    > "$work/out" 2>&1 || true
  grep -c '^ *[0-9]*s: 0 frames' "$work/out" || true
}
without=$(seconds)
with=$(seconds --first-frame-wait 2)
cat "$work/out"
grep -q '^connect: ok' "$work/out" || { echo "the driver did not connect"; exit 1; }
[ "$without" = 1 ] || { echo "without a first-frame wait the run took $without seconds, not 1"; exit 1; }
[ "$with" = 3 ] || { echo "with a first-frame wait of 2 the run took $with seconds, not 3"; exit 1; }
