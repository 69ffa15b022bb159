#!/usr/bin/env bash
# The README's main job, short, against the binaries of the current build: the simulated ONVIF
# camera through onvif_cam over RTSP, identification, H.264 key frames in the summary and a video
# file ffprobe reads as 320x240.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="$(NETDEV_DEMO_BIN="$1" bash "$root/tools/demo.sh" --duration 3 --first-frame-wait 20 2>&1)" || { echo "$out"; exit 1; }
echo "$out"
grep -q '^driver onvif_cam.so, model ONVIF(MainStream), RTSP transport 1$' <<<"$out"
grep -q '^identified 127.0.0.1:[0-9]* as "Simulated ONVIF - SIM-1"' <<<"$out"
grep -q '^connect: ok' <<<"$out"
grep -q '^  frames: .*key=[1-9]' <<<"$out"
grep -q '^  codecs: H.264' <<<"$out"
grep -q '^codec_name=h264' <<<"$out"
grep -q '^width=320' <<<"$out"
grep -q '^height=240' <<<"$out"
