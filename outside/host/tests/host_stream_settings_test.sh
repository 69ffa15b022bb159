#!/usr/bin/env bash
# rtsp_cam through netdev-host against GStreamer's RTSP server (behind a login): the stream comes
# from the host's RTSP command (the whole URL, with the transport the host gives) or from the
# channel's section of VIZAvirad.ini in a host folder the user names; the main job passes both
# on; a wrong password ends the run with status 91 named.
source "$(dirname "${BASH_SOURCE[0]}")/host_test_lib.sh"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"

# The server ends when its standard input closes, as the test ends.
mkfifo "$work/rtsp.in"
helper_input="$work/rtsp.in" start_helper /usr/bin/python3 "$root/tests/support/rtsp_server.py" \
  --user admin --password secret
read -r word port <<<"$ready"
[ "$word" = READY ] || { echo "the RTSP server did not start"; exit 1; }
url="rtsp://127.0.0.1:$port/h264"
login=(--user admin --password secret)
rtsp=(run --driver "$bin/rtsp_cam.so" --address 127.0.0.1 --port "$port" --duration 1 --first-frame-wait 20)

case="the settings file of a named host folder"
mkdir "$work/host"
printf '[channel01]\nCommand=h264\nTransportMode=1\nRTSPPort=%s\n' "$port" > "$work/host/VIZAvirad.ini"
host_run "${rtsp[@]}" "${login[@]}" --host-dir "$work/host"
expect_rc 0
expect_line '^  frames: .*key=[1-9]'
grep -q '^Command=h264' "$work/host/VIZAvirad.ini" || fail "the settings file was not kept"

case="a wrong password"
host_run "${rtsp[@]}" --user admin --password wrong --rtsp-command "$url" --transport 1 --first-frame-wait 0
expect_rc 1
expect_line '^  status codes: 91 \(unauthorized\)'
expect_line '^status 91 \(unauthorized\) after [0-9.]+ s, before any frame: the stream cannot come$'
expect_line '^host folder kept: '

# The main job passes the command and the transport on, and the file it probes is named after
# the codec that came.
case="the RTSP command through the main job"
out="$(NETDEV_DEMO_BIN="$bin" bash "$root/tools/demo.sh" --driver rtsp_cam --address 127.0.0.1 --port "$port" \
  "${login[@]}" --rtsp-command "$url" --transport 1 --duration 1 --first-frame-wait 20 2>&1)" || fail "the main job failed"
expect_line '^driver rtsp_cam.so, RTSP transport 1$'
expect_line "^RTSP command \"$url\": taken"
expect_line '^  codecs: H.264'
expect_line '^  video written to .*/received.h264$'
expect_line '^codec_name=h264$'
echo "ok"
