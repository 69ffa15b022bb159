#!/usr/bin/env bash
# The project configures with its tests off, as the main job and the install recipe configure it,
# and that build still has what the main job builds.
#   configure_tests_off_test.sh <cmake> <source folder> <scratch folder>
set -euo pipefail
cmake="$1"
src="$2"
out="$3"
rm -rf "$out"
"$cmake" -S "$src" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNETDEV_TESTS=OFF >/dev/null
[ -f "$out/build.ninja" ]
targets="$("$cmake" --build "$out" --target help)"
for t in netdev_demo netdev-host onvif-sim messoa-sim onvif_cam messoa_cam; do
  grep -q "^$t:" <<<"$targets" || { echo "no target $t with tests off" >&2; exit 1; }
done
rm -rf "$out"
echo "configured with tests off"
