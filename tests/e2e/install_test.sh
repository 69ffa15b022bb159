#!/usr/bin/env bash
# The build installed into a scratch prefix: the drivers' folder holds every library of the
# build's library folder but the test ones, where the build keeps it, and the shipped INI and model
# files of config/, no other; every installed program is one of the build's programs (no test program);
# every installed program and library finds what it links by RPATHs relative to itself; and the
# installed stand-in host streams for a second from the installed simulated ONVIF camera through
# the installed onvif_cam, loading nothing from the build folder.
#   install_test.sh <cmake> <build folder> <config folder> <drivers' folder under the prefix>
#                   <programs list> <installed libraries, comma-separated paths> <test libraries, the same>
set -euo pipefail
cmake="$1"
build="$2"
config="$3"
drivers_dir="$4"
programs="$5"
IFS=, read -r -a installed <<<"$6"
IFS=, read -r -a test_only <<<"$7"
bin="$build/bin"

prefix="$(mktemp -d)"
sim_pid=""
cleanup() {
  local status=$?
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$prefix"
  exit "$status"
}
trap cleanup EXIT
fail() { echo "install: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >"$prefix/install.log" 2>&1 || { cat "$prefix/install.log"; exit 1; }
lib="$prefix/$drivers_dir"
[ -d "$lib" ] || fail "no drivers' folder $drivers_dir"

# The build's library folder, its test libraries left out, and the shipped settings files only.
for f in "${installed[@]}"; do
  [ -f "$lib/${f#"$bin/"}" ] || fail "${f#"$bin/"} is not installed in $drivers_dir"
done
for f in "${test_only[@]}"; do
  [ ! -e "$lib/${f#"$bin/"}" ] || fail "the test library ${f#"$bin/"} is installed"
done
settings="$(cd "$lib" && ls -- *.ini *.inc 2>/dev/null | sort)"
shipped="$(cd "$config" && ls -- *.ini *.inc | sort)"
[ "$settings" = "$shipped" ] || fail "the settings files differ from config/'s:"$'\n'"$(diff <(echo "$shipped") <(echo "$settings"))"
for f in devbase.so devhost rtsp_client.so rtsp_clientEx.so rtsp_clientEx2.so onvif_cam_sec.so; do
  [ -f "$lib/$f" ] || fail "$f is not installed in $drivers_dir"
done
for f in netdev-host onvif-sim messoa-sim; do
  [ -x "$prefix/bin/$f" ] || fail "bin/$f is not installed"
done
[ -f "$prefix/share/netdev/rtsp_server.py" ] || fail "share/netdev/rtsp_server.py is not installed"
[ -f "$prefix/share/netdev/netdev-host-models.ini" ] || fail "share/netdev/netdev-host-models.ini is not installed"
# Only programs of the build that are not tests.
for f in "$prefix/bin"/*; do
  grep -q "/$(basename "$f")\$" "$programs" || fail "bin/$(basename "$f") is not one of the build's programs"
done

# Every ELF file finds what it links within the prefix or the system, by RPATHs relative to itself.
elves=()
while IFS= read -r -d '' f; do
  magic=""
  IFS= read -r -n 4 magic <"$f" || true
  [ "$magic" = $'\x7fELF' ] && elves+=("$f")
done < <(find "$prefix" -type f -print0)
[ ${#elves[@]} -gt 0 ] || fail "no program or library installed"
# What ldd does, without its script around each file: the programs' loader lists what each file
# needs and where it found it; a few at once (their lines mix, so only the missing names show).
loader="$(readelf -lW "$prefix/bin/netdev-host" | sed -n 's/.*program interpreter: \(.*\)]$/\1/p')"
[ -x "$loader" ] || fail "no loader named by netdev-host"
missing="$(printf '%s\0' "${elves[@]}" | xargs -0 -n 1 -P 4 env LD_TRACE_LOADED_OBJECTS=1 "$loader" 2>&1 |
  grep 'not found' || true)"
[ -z "$missing" ] || fail "unresolved libraries:"$'\n'"$missing"
absolute="$(readelf -dW "${elves[@]}" | awk '
  /^File: / { file = $2 }
  /\((RUNPATH|RPATH)\)/ {
    list = $NF; gsub(/^\[|\]$/, "", list)
    n = split(list, entries, ":")
    for (i = 1; i <= n; i++) if (entries[i] !~ /^\$ORIGIN(\/|$)/) print file " " entries[i]
  }')"
[ -z "$absolute" ] || fail "RPATH entries not relative to their file:"$'\n'"$absolute"

# The installed host against the installed simulated camera, as the main job runs them.
unset NETDEV_BIN_DIR NETDEV_HOST_DIR
fifo="$prefix/sim.ready"
mkfifo "$fifo"
"$prefix/bin/onvif-sim" --user admin --password install-test >"$fifo" &
sim_pid=$!
read -r word port _ <"$fifo" || true
[ "$word" = ready ] || fail "the installed onvif-sim did not start"
mkdir "$prefix/ld"
out="$(LD_DEBUG=files LD_DEBUG_OUTPUT="$prefix/ld/trace" "$prefix/bin/netdev-host" run \
  --driver "$lib/onvif_cam.so" --address 127.0.0.1 --port "$port" --user admin --password install-test \
  --model "ONVIF(MainStream)" --transport 1 --duration 1 --first-frame-wait 60 --out "$prefix/received.h264" 2>&1)" ||
  { echo "$out"; fail "the installed netdev-host's run failed"; }
echo "$out"
grep -q '^connect: ok' <<<"$out" || fail "no connection"
grep -q '^  frames: .*key=[1-9]' <<<"$out" || fail "no key frame"
grep -Eq "file=$lib/rtsp_client(Ex|Ex2)?\.so " "$prefix"/ld/trace.* || fail "the host's RTSP client was not loaded from $drivers_dir"
from_build="$(grep -ho "$build/[^ ]*" "$prefix"/ld/trace.* | sort -u || true)"
[ -z "$from_build" ] || fail "loaded from the build folder:"$'\n'"$from_build"
echo "installed into $prefix: ${#elves[@]} programs and libraries, each finding what it links"
