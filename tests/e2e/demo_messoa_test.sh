#!/usr/bin/env bash
# The main job's MESSOA run, short, against the binaries of the current build: the run must end
# with a summary of key frames and a video file that ffprobe reads with the codec and size given
# (the camera's MJPEG stream at 640x480 unless a model, a codec and a size are given: its MPEG-4
# RTSP stream is GStreamer's, at 320x240).
#   demo_messoa_test.sh <bin folder> [<model> <codec name> <codec> <width> <height>]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
model="${2:-NCB855(MJPEG)}"
codec_name="${3:-MJPEG}"
codec="${4:-mjpeg}"
width="${5:-640}"
height="${6:-480}"
out="$(NETDEV_DEMO_BIN="$1" bash "$root/tools/demo.sh" --camera messoa --model "$model" --duration 3 \
  --first-frame-wait 20 2>&1)" || { echo "$out"; exit 1; }
echo "$out"
grep -qxF "driver messoa_cam.so, model $model" <<<"$out"
# Every MJPEG frame is a key frame.
if [ "$codec" = mjpeg ]; then grep -q '^  frames: key=[1-9]' <<<"$out"; else grep -q '^  frames: .*key=[1-9]' <<<"$out"; fi
grep -q "^  codecs: $codec_name" <<<"$out"
grep -q "^codec_name=$codec\$" <<<"$out"
grep -q "^width=$width\$" <<<"$out"
grep -q "^height=$height\$" <<<"$out"
