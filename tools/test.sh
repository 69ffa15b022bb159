#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test with CTest. Exits non-zero when any test fails.
#   bash tools/test.sh [--tsan] [ctest arguments...]
#   --tsan   builds with ThreadSanitizer instead (build/tsan) and runs the unit, wire, peer and
#            netns tests; further arguments go to ctest as usual.
# NETDEV_BUILD_DIR names another build folder (default build/asan), NETDEV_JOBS the number of jobs.
set -euo pipefail
if [[ "${1:-}" == --help || "${1:-}" == -h ]]; then
  sed -n '2,/^set /s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
  exit 0
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
sanitize=(-DNETDEV_SANITIZE=ON -DNETDEV_TSAN=OFF)
labels=()
build="${NETDEV_BUILD_DIR:-$root/build/asan}"
if [[ "${1:-}" == "--tsan" ]]; then
  shift
  sanitize=(-DNETDEV_SANITIZE=OFF -DNETDEV_TSAN=ON)
  labels=(-L '^(unit|wire|peer|netns)$')
  build="${NETDEV_BUILD_DIR:-$root/build/tsan}"
fi
jobs="${NETDEV_JOBS:-$(nproc)}"

# Each step's seconds, to compare runs by (the README's measuring line).
step=$SECONDS
took() { echo "== $1: $((SECONDS - step)) s"; step=$SECONDS; }
bash "$root/tools/install-deps.sh"
took install
# Line tables are all the sanitizers' reports need; full debug information made every compile and
# link of the test build slower.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  "${sanitize[@]}" -DNETDEV_TESTS=ON
took configure
cmake --build "$build" -j "$jobs"
took build
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tools/tsan.supp}"
cd "$build"
# A hundred slots of the resource "cpus" per core, of which each test takes its share (three quarters
# of a core for a unit test, a quarter for one that also waits, a tenth for a lifetime case;
# cmake/NetDev.cmake): the waiting tests run beside the computing ones without the machine being
# asked for more than its cores. As many tests at once as the shares allow, up to what the memory
# holds: a sanitized test with its fake cameras and its GStreamer peer takes up to about a quarter
# of a gigabyte.
printf '{"version": {"major": 1, "minor": 0}, "local": [{"cpus": [{"id": "0", "slots": %d}]}]}\n' \
  "$((jobs * 100))" > "$build/cpus.json"
parallel=$((jobs * 10))
memory_kb="$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)"
if [[ -n "$memory_kb" ]] && ((memory_kb / 262144 < parallel)); then
  parallel=$((memory_kb / 262144 > jobs ? memory_kb / 262144 : jobs))
fi
# No second try: a test that fails now and then is a fault to find.
status=0
ctest --output-on-failure -j "$parallel" --resource-spec-file "$build/cpus.json" "${labels[@]}" "$@" || status=$?
took ctest
exit "$status"
