#!/bin/bash
# The layer check at configure: the small tree in layer_order/ configures with its links going
# down and its drivers linking their own libraries, their group's shared library and a protocol
# every group shares; it fails, naming the link, when platform links framework_a, when a driver
# links another driver's library, and when a driver links another group's shared library that
# the table does not open to it.
# Usage: layer_order_test.sh <cmake> <c++ compiler> <scratch folder>
set -u
cmake=$1 cxx=$2 scratch=$3
tree=$(dirname "$0")/layer_order
rm -rf "$scratch"
mkdir -p "$scratch"

if ! "$cmake" -S "$tree" -B "$scratch/down" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" >"$scratch/down.log" 2>&1; then
  cat "$scratch/down.log"
  echo "FAIL: the tree with allowed links only did not configure"
  exit 1
fi

# refused <name> <option> <what> <words>: configure with -D<option>=ON fails, saying <words>.
refused() {
  local name=$1 option=$2 what=$3 words=$4
  if "$cmake" -S "$tree" -B "$scratch/$name" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -D"$option"=ON \
      >"$scratch/$name.log" 2>&1; then
    cat "$scratch/$name.log"
    echo "FAIL: configure passed with $what"
    exit 1
  fi
  # CMake wraps its messages; the words are looked for across the line ends.
  if ! tr -s ' \n' '  ' <"$scratch/$name.log" | grep -qF "$words"; then
    cat "$scratch/$name.log"
    echo "FAIL: configure failed, but not on $what"
    exit 1
  fi
}

refused up NETDEV_UPWARD "platform linking framework_a" \
  "platform (layer platform) links framework_a of the higher layer framework_a"
refused other_driver NETDEV_OTHER_DRIVER "a driver linking another driver's library" \
  "two_cam (of drivers/beta/two_cam) links one_cam_core, the library of another driver (drivers/alpha/one_cam)"
refused other_group NETDEV_OTHER_GROUP "a driver linking another group's shared library" \
  "two_cam (group beta) links alpha_skeleton, the shared library of the group alpha, which NETDEV_GROUP_SHARED"
echo "PASS"
