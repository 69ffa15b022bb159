#!/usr/bin/env bash
# netdev-host run against a camera that takes the connection and never sends a frame: the run
# lasts --duration seconds, plus at most --first-frame-wait more while no frame has come, and no
# longer (it used to wait 20 s more whatever was asked). The progress lines count the seconds, and
# the run ends saying that no frame came, with a failure status.
source "$(dirname "${BASH_SOURCE[0]}")/../../outside/host/tests/host_test_lib.sh"
start_silent_listener
while IFS='|' read -r case wait seconds; do
  host_run run --driver "$bin/test_cam.so" --address 127.0.0.1 --port "$silent_port" --duration 1 \
    ${wait:+--first-frame-wait "$wait"}
  expect_line '^connect: ok'
  lines=$(grep -c '^ *[0-9]*s: 0 frames' <<<"$out" || true)
  [ "$lines" = "$seconds" ] || fail "the run took $lines seconds, not $seconds"
  expect_line "^no video frame in $seconds s\$"
  expect_rc 1
done <<TABLE
without a first-frame wait||1
with a first-frame wait of 2|2|3
TABLE
printf '%s\n' "$out"
