#!/usr/bin/env bash
# Builds every fuzz target with clang, every source instrumented for libFuzzer and run under
# AddressSanitizer and UndefinedBehaviorSanitizer (build/fuzz), then fuzzes each target in turn for
# the given time, its saved inputs as seeds, and prints its executions and result.
#   bash tools/fuzz.sh [--time S] [--parallel N] [--jobs N] [--list] [NAME...]
#   --time S       seconds per target (default 60)
#   --parallel N   targets fuzzed at once (default 1)
#   --jobs N       build jobs (default NETDEV_JOBS or the number of cores)
#   --list         builds, lists the targets and stops
#   NAME...        only these targets (default: all)
# The corpus each run grows stays in build/fuzz/corpus/<target>; a finding is written to
# build/fuzz/findings/<target>/ and its log to build/fuzz/logs/<target>.log. Exits non-zero when
# any target found something.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NETDEV_FUZZ_BUILD_DIR:-$root/build/fuzz}"
seconds=60
parallel=1
jobs="${NETDEV_JOBS:-$(nproc)}"
list_only=0
only=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --time) seconds="$2"; shift 2 ;;
    --parallel) parallel="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --list) list_only=1; shift ;;
    -h|--help) sed -n '2,/^set /s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) only+=("$1"); shift ;;
  esac
done

# clang and its libFuzzer runtime are needed here only, so the normal install leaves them out.
have_fuzzer() {
  command -v clang++ >/dev/null && [[ -f "$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a)" ]]
}
bash "$root/tools/install-deps.sh"
have_fuzzer || bash "$root/tools/install-deps.sh" --fuzz

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DNETDEV_SANITIZE=ON -DNETDEV_FUZZ=ON -DNETDEV_TESTS=ON -DNETDEV_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target netdev_fuzzers

declare -a names bins seeds
while IFS=$'\t' read -r name bin corpus; do
  if [[ ${#only[@]} -gt 0 ]] && [[ ! " ${only[*]} " == *" $name "* ]]; then continue; fi
  names+=("$name"); bins+=("$bin"); seeds+=("$corpus")
done <"$build/fuzz_targets.txt"
if [[ $list_only == 1 ]]; then
  printf '%s\n' "${names[@]}"
  exit 0
fi
if [[ ${#names[@]} -eq 0 ]]; then
  echo "fuzz.sh: no such target: ${only[*]}" >&2
  exit 2
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
mkdir -p "$build/logs"

# One target: its own growing corpus first (written to), the saved inputs after it (read only).
run_one() {
  local name="$1" bin="$2" saved="$3"
  local corpus="$build/corpus/$name" findings="$build/findings/$name/" log="$build/logs/$name.log"
  mkdir -p "$corpus" "$findings"
  local since="$build/logs/$name.start"
  touch "$since"
  local rc=0
  nice -n 19 "$bin" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings" "$corpus" "$saved" >"$log" 2>&1 || rc=$?
  local execs
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  local found
  found="$(find "$findings" -type f -newer "$since" 2>/dev/null | head -1)"
  if [[ $rc == 0 ]]; then
    printf '%-34s %12s execs  clean\n' "$name" "${execs:-?}"
  else
    printf '%-34s %12s execs  FOUND %s (%s)\n' "$name" "${execs:-?}" "${found:-exit $rc}" "$log"
  fi
  return $rc
}

running=0
status_dir="$(mktemp -d)"
trap 'rm -rf "$status_dir"' EXIT
for i in "${!names[@]}"; do
  ( run_one "${names[$i]}" "${bins[$i]}" "${seeds[$i]}" || touch "$status_dir/${names[$i]}" ) &
  running=$((running + 1))
  if [[ $running -ge $parallel ]]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
! compgen -G "$status_dir/*" >/dev/null
