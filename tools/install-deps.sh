#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the main job need; installs only what is missing.
#   bash tools/install-deps.sh [--fuzz]
#   --fuzz   installs only what tools/fuzz.sh needs on top (clang and its libFuzzer runtime)
set -euo pipefail
if [[ "${1:-}" == --help || "${1:-}" == -h ]]; then
  sed -n '2,/^set /s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
  exit 0
fi
pkgs=(
  cmake ninja-build g++ pkg-config lld
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev libxml2-dev uuid-dev libcurl4-openssl-dev libxvidcore-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libavdevice-dev libswresample-dev
  libcpp-httplib-dev minidlna lighttpd
  ffmpeg openssl iproute2 util-linux procps xvfb
  libspandsp-dev libasound2-dev
  python3-gi gir1.2-gst-rtsp-server-1.0 gstreamer1.0-tools
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly gstreamer1.0-plugins-bad
  gstreamer1.0-libav
)
if [[ "${1:-}" == "--fuzz" ]]; then
  pkgs=(clang libclang-rt-dev)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  # Packages such as minidlna come with a service; none may start here (a test starts its own
  # copy inside a network namespace), so services are refused while installing.
  policy=/usr/sbin/policy-rc.d
  own_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo_cmd tee "$policy" >/dev/null
    $sudo_cmd chmod +x "$policy"
    own_policy=1
  fi
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" || status=$?
  [ "$own_policy" = 1 ] && $sudo_cmd rm -f "$policy"
  [ "${status:-0}" = 0 ] || exit "$status"
fi
