#!/usr/bin/env bash
# netdev-host run against the simulated MESSOA camera (messoa_cam, MJPEG over HTTP) and against
# cameras that do not stream: what it refuses before anything starts, the file named after the
# codec that came and left alone by a run that got nothing, and what a failed run prints (the
# status codes with their names, the driver's last log lines, the host folder kept).
source "$(dirname "${BASH_SOURCE[0]}")/host_test_lib.sh"

start_messoa_sim
start_silent_listener
start_refusing_port
messoa=(run --driver "$bin/messoa_cam.so" --address 127.0.0.1 --model "NCB855(MJPEG)" --duration 1)

# Refused before the driver is loaded: nothing of a run is printed, the exit status is 2.
while IFS='|' read -r case args message; do
  eval "extra=($args)"
  host_run "${messoa[@]}" --port "$camera_port" "${extra[@]}"
  expect_rc 2
  expect_line "^netdev-host: $message"
  expect_no_line '^driver '
done <<EOF
letters for a port|--port abc|--port "abc": not a number from 1 to 65535
a transport outside 0 to 2|--transport x|--transport "x": not a number from 0 to 2
an unknown option|--prot 80|unknown option "--prot"
a password without a user|--password secret|--password needs --user
a file in a missing folder|--out "$work/missing/rx"|--out "$work/missing/rx": cannot write there
a host folder that cannot be made|--host-dir "$work/missing/host"|--host-dir "$work/missing/host": not a folder
EOF
[ ! -e "$work/missing" ] || { case="refusals"; fail "a refused run made $work/missing"; }

# A good run: the file takes the extension of the codec that came, whatever the name given had,
# and the audio asked for is counted, not written.
case="a good run"
host_run "${messoa[@]}" --port "$camera_port" --audio --out "$work/rx.h264"
expect_rc 0
expect_line '^  frames: .*key=[1-9]'
expect_line "^  video written to $work/rx.mjpeg\$"
expect_line '^  audio bytes: [0-9]+ \(counted only: the file holds the video\)$'
[ ! -e "$work/rx.h264" ] && [ ! -e "$work/rx.part" ] || fail "a file other than rx.mjpeg was left"
ffprobe -v error -show_entries stream=codec_name -of default=noprint_wrappers=1 "$work/rx.mjpeg" |
  grep -q '^codec_name=mjpeg$' || fail "ffprobe does not read rx.mjpeg as MJPEG"
good=$(md5sum < "$work/rx.mjpeg")

# Runs that get nothing: each says why in the driver's own words (its log lines, and the ONVIF
# driver's request log beside them), leaves the last good file alone and keeps the host folder
# with the driver's log.
while IFS='|' read -r case driver port login summary logged; do
  eval "login=($login)"
  host_run run --driver "$bin/$driver.so" --address 127.0.0.1 --port "$port" "${login[@]}" --duration 1 \
    --out "$work/rx"
  expect_rc 1
  expect_line "$summary"
  expect_line '^what the driver logged \(last lines\):$'
  expect_line "^    $logged"
  expect_line '^  no video written; no file changed$'
  [ -n "$kept" ] && [ -s "$kept/netdev.log" ] || fail "the host folder with the driver's log was not kept"
  [ "$(md5sum < "$work/rx.mjpeg")" = "$good" ] || fail "the last good file changed"
done <<EOF
a wrong password|messoa_cam|$camera_port|--user "$user" --password wrong --model "NCB855(MJPEG)"|^  status codes: 91 \(unauthorized\)|[0-9:.]+ I HTTP 127.0.0.1:$camera_port: status 401
a refused port|messoa_cam|$refused_port|--model "NCB855(MJPEG)"|^connect: failed|[0-9:.]+ I connect to 127.0.0.1:$refused_port: Connection refused
a silent camera|messoa_cam|$silent_port|--model "NCB855(MJPEG)"|^connect: failed|[0-9:.]+ I HTTP 127.0.0.1:$silent_port: no reply within [0-9]+ ms
an ONVIF camera's refused port|onvif_cam|$refused_port|--user admin --password x|^connect: failed|<Message>.*<Port>$refused_port</Port><Request>GetDeviceInfo</Request><HttpCode>0</HttpCode>
EOF

# A host folder the user names is made, given the host's model list and kept after a good run
# too, with what the driver wrote.
case="a named host folder"
host_run "${messoa[@]}" --port "$camera_port" --host-dir "$work/host"
expect_rc 0
[ -f "$work/host/TmpIPCamLatestSettings.ini" ] || fail "the named host folder lost what the driver wrote"
grep -q '^\[MESSOA\]' "$work/host/VUDEZIdiDudazu.ini" || fail "the named host folder has no model list"
echo "ok"
