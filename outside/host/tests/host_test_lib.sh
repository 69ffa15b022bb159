# What the stand-in host's script tests share, sourced by each: a work folder and the helpers
# they start, both gone when the test ends, the cameras that do not stream (a refused port, a
# listener that never says a word) and the checks of a run's output.
#   bin       the build's library folder (the test's first argument)
#   work      a folder of the test's own
#   out, rc   what the last host_run printed (standard output and error) and its exit status
#   kept      the host folder that run kept ("" when none); removed when the test ends
set -eu
bin="$1"
work="$(mktemp -d)"
helpers=()
kept_folders=()
# The helpers' own exit status (they are killed) never decides the test's.
host_test_cleanup() {
  local status=$?
  for pid in "${helpers[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work" "${kept_folders[@]}"
  exit "$status"
}
trap host_test_cleanup EXIT

# Starts a helper that prints one line once it listens, and reads that line into $ready. With
# helper_input set, the helper reads that FIFO, which the test holds open (descriptor 7) until it
# ends: a helper that stops at the end of its input.
start_helper() {
  local fifo="$work/ready.$RANDOM"
  mkfifo "$fifo"
  "$@" < "${helper_input:-/dev/null}" > "$fifo" &
  helpers+=($!)
  [ -z "${helper_input:-}" ] || exec 7> "$helper_input"
  read -r ready < "$fifo"
  rm -f "$fifo"
}

# The simulated MESSOA camera (messoa-sim) behind messoa_cam's factory login ($user, $password),
# sending ffmpeg's test picture as MJPEG at 320x240, 25 fps; its port in $camera_port.
start_messoa_sim() {
  ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -t 1 -q:v 5 -f mjpeg "$work/sim.mjpeg"
  user=$(sed -n 's/^User=//p' "$bin/messoa_cam.ini" | tr -d '\r')
  password=$(sed -n 's/^Password=//p' "$bin/messoa_cam.ini" | tr -d '\r')
  start_helper "$bin/messoa-sim" --port 0 --user "$user" --password "$password" --mjpeg "$work/sim.mjpeg" \
    --width 320 --height 240 --fps 25
  local word
  read -r word camera_port <<<"$ready"
  [ "$word" = ready ] || { echo "the simulated camera did not start"; exit 1; }
}

# A camera that takes every connection and keeps it open without a byte; its port in $silent_port.
start_silent_listener() {
  start_helper /usr/bin/python3 -c '
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
print(s.getsockname()[1], flush=True)
held = []
while True:
    held.append(s.accept()[0])
'
  silent_port="$ready"
}

# A loopback port where every connection is refused: bound by a helper that never listens, so no
# other program takes it while the test runs. Its port in $refused_port.
start_refusing_port() {
  start_helper /usr/bin/python3 -c '
import signal, socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1], flush=True)
signal.pause()
'
  refused_port="$ready"
}

# netdev-host with the arguments given; never fails the test by itself.
host_run() {
  rc=0
  out="$("$bin/netdev-host" "$@" 2>&1)" || rc=$?
  kept=$(sed -n 's/^host folder kept: //p' <<<"$out")
  [ -z "$kept" ] || kept_folders+=("$kept")
}

# Fails the test, naming the case and showing what the host printed.
fail() {
  printf '%s\n' "$out"
  echo "FAIL ($case): $*"
  exit 1
}
expect_rc() { [ "$rc" = "$1" ] || fail "exit status $rc, not $1"; }
expect_line() { grep -Eq -- "$1" <<<"$out" || fail "no line matching: $1"; }
expect_no_line() { ! grep -Eq -- "$1" <<<"$out" || fail "a line matching: $1"; }
