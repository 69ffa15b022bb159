#!/usr/bin/env bash
# Every program of a sanitized build exports the runtime defaults, and the runtime takes them:
# a program without them can die in its exit-time leak check (tests/support/sanitizer_defaults.c).
#   sanitizer_defaults_test.sh <bin folder> <a test program in it>
set -euo pipefail
bin="$1"
probe="$2"
# Shared libraries (drivers, stand-ins) are loaded by these programs; only programs need it.
files=()
for f in "$bin"/*; do
  [[ -f "$f" && -x "$f" && "$f" != *.so && "$f" != *.so.* ]] && files+=("$f")
done
[[ ${#files[@]} -gt 0 ]]
# One readelf for every file (hundreds of programs; one process each is slow on a busy machine):
# a program asks for an interpreter, and its dynamic symbols must hold the defaults.
readelf -lW --dyn-syms "${files[@]}" 2>/dev/null | awk '
  function close_file() {
    if (name != "" && program) { checked++; if (!found) { missing++; if (missing <= 10) print "no sanitizer defaults: " name > "/dev/stderr" } }
  }
  /^File: / { close_file(); name = substr($0, 7); program = 0; found = 0; next }
  /Requesting program interpreter/ { program = 1 }
  / __asan_default_options$/ { found = 1 }
  END {
    close_file()
    printf "programs checked: %d, without defaults: %d\n", checked, missing
    exit !(checked > 0 && missing == 0)
  }'
# The runtime reads them (a value named in ASAN_OPTIONS would still win).
flags="$(ASAN_OPTIONS=help=1 "$probe" --gtest_filter=NONE 2>&1)"
grep -A1 '^[[:space:]]*intercept_tls_get_addr$' <<<"$flags" | grep -q 'Current Value: false'
