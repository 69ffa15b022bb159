#!/bin/bash
# The layer check at configure: the small tree in layer_order/ configures with its links going
# down, and fails, naming the upward link, when platform links framework_a.
# Usage: layer_order_test.sh <cmake> <c++ compiler> <scratch folder>
set -u
cmake=$1 cxx=$2 scratch=$3
tree=$(dirname "$0")/layer_order
rm -rf "$scratch"
mkdir -p "$scratch"

if ! "$cmake" -S "$tree" -B "$scratch/down" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" >"$scratch/down.log" 2>&1; then
  cat "$scratch/down.log"
  echo "FAIL: the tree with downward links only did not configure"
  exit 1
fi

if "$cmake" -S "$tree" -B "$scratch/up" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DNETDEV_UPWARD=ON \
    >"$scratch/up.log" 2>&1; then
  cat "$scratch/up.log"
  echo "FAIL: configure passed with platform linking framework_a"
  exit 1
fi
# CMake wraps its messages; the words are looked for across the line ends.
if ! tr -s ' \n' '  ' <"$scratch/up.log" | grep -q "platform (layer platform) links framework_a of the higher layer framework_a"; then
  cat "$scratch/up.log"
  echo "FAIL: configure failed, but not on the upward link"
  exit 1
fi
echo "PASS"
