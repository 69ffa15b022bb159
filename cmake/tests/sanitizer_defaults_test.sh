#!/usr/bin/env bash
# Every program of a sanitized build exports the runtime defaults, and the runtime takes them:
# a program without them can die in its exit-time leak check (tests/support/sanitizer_defaults.c).
#   sanitizer_defaults_test.sh <bin folder> <a test program in it>
set -euo pipefail
bin="$1"
probe="$2"
missing=0
checked=0
for f in "$bin"/*; do
  [[ -f "$f" && -x "$f" ]] || continue
  case "$(readelf -h "$f" 2>/dev/null | awk '/Type:/ {print $2}')" in
    EXEC | DYN) ;;
    *) continue ;;
  esac
  # Shared libraries (drivers, stand-ins) are loaded by these programs; only programs need it.
  readelf -l "$f" 2>/dev/null | grep -q "Requesting program interpreter" || continue
  checked=$((checked + 1))
  symbols="$(readelf --dyn-syms -W "$f")"
  if ! grep -q ' __asan_default_options$' <<<"$symbols"; then
    missing=$((missing + 1))
    [[ $missing -le 10 ]] && echo "no sanitizer defaults: $f" >&2
  fi
done
echo "programs checked: $checked, without defaults: $missing"
[[ $checked -gt 0 && $missing -eq 0 ]]
# The runtime reads them (a value named in ASAN_OPTIONS would still win).
flags="$(ASAN_OPTIONS=help=1 "$probe" --gtest_filter=NONE 2>&1)"
grep -A1 '^[[:space:]]*intercept_tls_get_addr$' <<<"$flags" | grep -q 'Current Value: false'
