#!/usr/bin/env bash
# The main job's MESSOA run, short, against the binaries of the current build: the run must end
# with a summary of key frames and a video file that ffprobe reads as 640x480 MJPEG.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="$(NETDEV_DEMO_BIN="$1" bash "$root/tools/demo.sh" --camera messoa --duration 3 --first-frame-wait 20 2>&1)" || { echo "$out"; exit 1; }
echo "$out"
grep -q '^driver messoa_cam.so, model NCB855(MJPEG)$' <<<"$out"
grep -q '^  frames: key=[1-9]' <<<"$out"
grep -q '^  codecs: MJPEG' <<<"$out"
grep -q '^codec_name=mjpeg' <<<"$out"
grep -q '^width=640' <<<"$out"
grep -q '^height=480' <<<"$out"
