#!/usr/bin/env bash
# Every program of the build that is not a test program, and every script of tools/, answers
# --help with status 0, its usage (naming itself) on standard output and nothing on standard
# error: a script that would install, build or run first, or a program that would start its work,
# fails here.
#   help_test.sh <programs list, one path a line> <tools folder>
set -euo pipefail
list="$1"
tools="$2"
mapfile -t programs <"$list"
[ ${#programs[@]} -gt 0 ] || { echo "help: no program in $list" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
asked=0
failed=0
# ask <command...>: runs it with --help, standard input closed so that nothing waits for it.
ask() {
  local name status=0 why=""
  name="$(basename "${@: -1}")"
  asked=$((asked + 1))
  "$@" --help </dev/null >"$work/out" 2>"$work/err" || status=$?
  if [ "$status" -ne 0 ]; then
    why="status $status"
  elif [ -s "$work/err" ]; then
    why="wrote to standard error"
  elif ! grep -qF "$name" "$work/out"; then
    why="no usage naming $name on standard output"
  fi
  if [ -n "$why" ]; then
    echo "$name --help: $why" >&2
    cat "$work/out" "$work/err" | head -20 | sed 's/^/  | /' >&2
    failed=$((failed + 1))
  else
    echo "$name --help: $(head -1 "$work/out")"
  fi
}
for p in "${programs[@]}"; do ask "$p"; done
shopt -s nullglob
for s in "$tools"/*.sh; do ask bash "$s"; done
echo "$asked programs and scripts asked, $failed failed"
[ "$failed" -eq 0 ]
