#!/bin/bash
# The check that a driver's headers are included only from its own folder, on a small tree made
# here: it fails naming a crossing program's include of a driver's row, another driver's tests
# including a row, a shared test library including a driver's fake and a crossing program's include
# of what drivers share, and nothing else (not a driver's own includes, not the same in a comment
# or a literal, not a benchmark, not a header of a folder that is no driver's).
# Usage: driver_includes_test.sh <python> <check script> <scratch folder>
set -u
python=$1 check=$2 scratch=$3
rm -rf "$scratch"
tree=$scratch/tree
mkdir -p "$tree/drivers/stream/raw_cam/tests" "$tree/drivers/stream/readers" "$tree/drivers/sdk_bound/box_cam/tests" \
  "$tree/common/drivers/old_cam/tests" "$tree/tests/e2e" "$tree/tests/support/lifetime" "$tree/bench"
cat >"$tree/drivers/README.md" <<'INDEX'
| driver | folder | subsystem |
|---|---|---|
| `raw_cam` | `drivers/stream/raw_cam/` | self-parsing stream drivers |
| `box_cam` | `drivers/sdk_bound/box_cam/` | library-bound drivers |
| `old_cam` | `common/drivers/old_cam/` | early drivers |
INDEX
for header in drivers/stream/raw_cam/tests/raw_lifetime_row.h drivers/sdk_bound/box_cam/tests/box_lifetime_row.h \
    common/drivers/old_cam/tests/fake_old_camera.h drivers/stream/readers/byte_marker.h; do
  echo "#pragma once" >"$tree/$header"
done
cat >"$tree/drivers/stream/raw_cam/tests/raw_test.cc" <<'CODE'
#include "drivers/stream/raw_cam/tests/raw_lifetime_row.h"
#include "drivers/stream/readers/byte_marker.h"
CODE
cat >"$tree/drivers/sdk_bound/box_cam/tests/box_test.cc" <<'CODE'
#include "drivers/sdk_bound/box_cam/tests/box_lifetime_row.h"
#include "drivers/stream/raw_cam/tests/raw_lifetime_row.h"
CODE
cat >"$tree/tests/support/lifetime/suite.cc" <<'CODE'
// #include "drivers/stream/raw_cam/tests/raw_lifetime_row.h"
/* #include "drivers/sdk_bound/box_cam/tests/box_lifetime_row.h" */
const char* text = "#include \"common/drivers/old_cam/tests/fake_old_camera.h\"";
  #  include "common/drivers/old_cam/tests/fake_old_camera.h"
#include "drivers/stream/readers/byte_marker.h"
CODE
cat >"$tree/tests/e2e/crossing_test.cc" <<'CODE'
#include <gtest/gtest.h>
#include "netdev_lifetime/lifetime_suite.h"
#include "drivers/sdk_bound/box_cam/tests/box_lifetime_row.h"
#include "drivers/stream/readers/byte_marker.h"
CODE
cat >"$tree/bench/rows_bench.cc" <<'CODE'
#include "drivers/stream/raw_cam/tests/raw_lifetime_row.h"
CODE
if "$python" "$check" "$tree" >"$scratch/raw.log" 2>&1; then
  cat "$scratch/raw.log"
  echo "FAIL: the check passed includes of drivers' headers from outside their folders"
  exit 1
fi
expected='drivers/sdk_bound/box_cam/tests/box_test.cc:2: #include "drivers/stream/raw_cam/tests/raw_lifetime_row.h" (a header of drivers/stream/raw_cam/)
tests/e2e/crossing_test.cc:3: #include "drivers/sdk_bound/box_cam/tests/box_lifetime_row.h" (a header of drivers/sdk_bound/box_cam/)
tests/e2e/crossing_test.cc:4: #include "drivers/stream/readers/byte_marker.h" (a driver'"'"'s header in a program that crosses deliverables)
tests/support/lifetime/suite.cc:4: #include "common/drivers/old_cam/tests/fake_old_camera.h" (a header of common/drivers/old_cam/)'
if [ "$(grep -v '^4 includes of a driver' "$scratch/raw.log")" != "$expected" ]; then
  cat "$scratch/raw.log"
  echo "FAIL: the check did not name exactly the four refused includes"
  exit 1
fi
# Without them the tree passes.
rm "$tree/drivers/sdk_bound/box_cam/tests/box_test.cc" "$tree/tests/e2e/crossing_test.cc" "$tree/tests/support/lifetime/suite.cc"
if ! "$python" "$check" "$tree" >"$scratch/clean.log" 2>&1; then
  cat "$scratch/clean.log"
  echo "FAIL: the check refused a tree whose drivers include only their own headers"
  exit 1
fi
echo "PASS"
