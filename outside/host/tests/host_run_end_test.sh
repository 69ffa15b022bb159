#!/usr/bin/env bash
# How a netdev-host run ends, against the test driver frame_test_cam (frames from a thread of its
# own, settings from FRAMECAM_CONTROL) and the simulated MESSOA camera: SIGINT and SIGTERM end it
# as its duration does (summary, file named, the signal's exit status); a status saying the stream
# cannot come ends it at once; frames without a key frame are no playable video; the summary gives
# the frame rate that came beside the declared one; two runs side by side to one --out each write
# a file of their own, and the name holds one run's video whole.
source "$(dirname "${BASH_SOURCE[0]}")/host_test_lib.sh"
control="$work/cam.ini"
export FRAMECAM_CONTROL="$control"
cam=(run --driver "$bin/frame_test_cam.so" --address 127.0.0.1)

# A run in the background until its first progress line with frames; its pid in $run_pid, its
# output in $work/bg.out.
start_run() {
  "$bin/netdev-host" "$@" > "$work/bg.out" 2>&1 &
  run_pid=$!
  for _ in $(seq 100); do
    grep -q '^ *[0-9]*s: [1-9][0-9]* frames' "$work/bg.out" && return 0
    sleep 0.1
  done
  out="$(cat "$work/bg.out")"
  fail "no frames came"
}

# A signal ends the run as its end does: the summary, the file under its final name, no
# temporary file left, the signal's status; the duration (60 s) is not waited out.
while IFS='|' read -r case sig status; do
  printf '[cam]\ninterval_ms=20\n' > "$control"
  start_run "${cam[@]}" --duration 60 --out "$work/sig"
  kill "-$sig" "$run_pid"
  rc=0
  wait "$run_pid" || rc=$?
  out="$(cat "$work/bg.out")"
  expect_rc "$status"
  expect_line "^SIG$sig after [0-9.]+ s: the run ends as at the end of its duration$"
  expect_line '^summary:$'
  expect_line "^  video written to $work/sig.h264\$"
  expect_no_line '^ *[1-9][0-9]s: '
  [ -s "$work/sig.h264" ] || fail "no file"
  ! ls "$work"/sig.*.part > /dev/null 2>&1 || fail "a temporary file was left"
  rm -f "$work/sig.h264"
done <<TABLE
SIGINT|INT|130
SIGTERM|TERM|143
TABLE

# A reader of the output that went away (a pipe whose other end ended) leaves the run to end as
# it does, its file named.
case="a reader gone"
printf '[cam]\ninterval_ms=20\n' > "$control"
"$bin/netdev-host" "${cam[@]}" --duration 2 --out "$work/piped" 2> "$work/piped.err" | head -c 1 > /dev/null
out="$(cat "$work/piped.err")"
[ -s "$work/piped.h264" ] || fail "no file after the reader went away"
! ls "$work"/piped.*.part > /dev/null 2>&1 || fail "a temporary file was left"

# A status before any frame that says the stream cannot come ends the run at once (the duration
# is 30 s, the first-frame wait 20 s more), with the status named, exit 1: a refused login or a
# stream the camera does not have at the first, a refused connection (rtsp_cam against a refused
# port, whose driver tries again) at the second failure in a row.
start_refusing_port
while IFS='|' read -r case code name driver; do
  printf '[cam]\nsilent=1\nstatus=%s\n' "$code" > "$control"
  host_run run --driver "$bin/$driver.so" --address 127.0.0.1 --port "$refused_port" \
    --rtsp-command "rtsp://127.0.0.1:$refused_port/x" --transport 1 --duration 30 --first-frame-wait 20 --out "$work/none"
  expect_rc 1
  expect_line "^status $code \\($name\\) after [0-9.]+ s, before any frame: the stream cannot come$"
  expect_no_line '^ *[5-9]s: '
  expect_line '^  no video written; no file changed$'
done <<TABLE
unauthorized|91|unauthorized|frame_test_cam
not found|96|not found|frame_test_cam
a refused port|82|connection failed|rtsp_cam
TABLE
# One lost connection the driver does not report again leaves the run its time: the driver may
# mend it (another transport, say).
case="one connection failure"
printf '[cam]\nsilent=1\nstatus=82\n' > "$control"
host_run "${cam[@]}" --duration 2
expect_rc 1
expect_line '^no video frame in 2 s$'
expect_no_line 'the stream cannot come'

# Frames without a key frame: no playable video, no file, exit 1.
case="no key frame"
printf '[cam]\nkey_interval=0\ninterval_ms=20\n' > "$control"
host_run "${cam[@]}" --duration 1 --out "$work/nokey"
expect_rc 1
expect_line '^  frames: P=[1-9]'
expect_line '^  no key frame in [0-9]+ video frames: no playable video written; no file changed$'
expect_line '^no key frame in 1 s: no picture of the stream decodes$'
! ls "$work"/nokey* > /dev/null 2>&1 || fail "a file was left"

# The frame rate that came (a frame every 40 ms: 25 a second) beside the 30 the driver declares.
case="the frame rate measured"
printf '[cam]\ninterval_ms=40\n' > "$control"
host_run "${cam[@]}" --duration 2
expect_rc 0
expect_line '^  frame rate: 2[3-6]\.[0-9] measured, 30 declared by the driver$'

# Two runs to one --out at once, of two cameras and two codecs (H.264 from the test driver,
# MJPEG from the simulated MESSOA camera), and twice the same camera: each file is one run's whole.
start_messoa_sim
messoa=(run --driver "$bin/messoa_cam.so" --address 127.0.0.1 --port "$camera_port" --model "NCB855(MJPEG)")
printf '[cam]\ninterval_ms=20\n' > "$control"
# Two runs at once, each to its own output file; their exit statuses in $rc_a and $rc_b.
side_by_side() {
  "$bin/netdev-host" "${first[@]}" > "$work/a.out" 2>&1 &
  local a=$!
  "$bin/netdev-host" "${second[@]}" > "$work/b.out" 2>&1 &
  local b=$!
  rc_a=0; wait "$a" || rc_a=$?
  rc_b=0; wait "$b" || rc_b=$?
  out="$(cat "$work/a.out" "$work/b.out")"
  [ "$rc_a" = 0 ] && [ "$rc_b" = 0 ] || fail "exit status $rc_a and $rc_b, not 0 and 0"
}
case="two codecs side by side"
first=("${cam[@]}" --duration 2 --out "$work/both")
second=("${messoa[@]}" --duration 2 --out "$work/both")
side_by_side
grep -q "^  video written to $work/both.h264\$" "$work/a.out" || fail "the H.264 run lost its file"
grep -q "^  video written to $work/both.mjpeg\$" "$work/b.out" || fail "the MJPEG run lost its file"
ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$work/both.mjpeg" | grep -qx mjpeg ||
  fail "both.mjpeg is not MJPEG"
# The test driver's first frame is a key frame, so the file holds every video byte its run counted.
bytes=$(sed -n 's/^  video bytes: //p' "$work/a.out")
[ "$(stat -c %s "$work/both.h264")" = "$bytes" ] || fail "both.h264 holds other bytes than its run's $bytes"
case="one camera twice side by side"
first=("${messoa[@]}" --duration 1 --out "$work/same")
second=("${messoa[@]}" --duration 3 --out "$work/same")
side_by_side
# The later run's file is there, whole: MJPEG frames are all key frames, so its size is the
# later run's video bytes.
bytes=$(sed -n 's/^  video bytes: //p' "$work/b.out")
[ "$(stat -c %s "$work/same.mjpeg")" = "$bytes" ] || fail "same.mjpeg is not the later run's $bytes bytes"
! ls "$work"/*.part > /dev/null 2>&1 || fail "a temporary file was left"
echo "ok"
