#!/bin/bash
# The check that frames and statuses reach the host only through the base's gate, on a small tree
# made here: it fails naming the snapshot and the call through Callbacks() of a driver, and nothing
# else (not the same in a comment, a literal, a test or devbase/ itself, not asking whether a
# callback is set).
# Usage: host_calls_test.sh <python> <check script> <scratch folder>
set -u
python=$1 check=$2 scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch/tree/drivers/stream/raw_cam/tests" "$scratch/tree/devbase/src"
cat >"$scratch/tree/drivers/stream/raw_cam/raw_device.cc" <<'CODE'
// const HostCallbacks host = Callbacks(); in a comment
void CRawDevice::OnFrame(char* data, long length) {
  const char* text = "Callbacks().data(";
  if (!Callbacks().extData) return;
  const HostCallbacks host = Callbacks();
  Callbacks().status(This(), 82);
}
CODE
cp "$scratch/tree/drivers/stream/raw_cam/raw_device.cc" "$scratch/tree/drivers/stream/raw_cam/tests/raw_test.cc"
cp "$scratch/tree/drivers/stream/raw_cam/raw_device.cc" "$scratch/tree/devbase/src/net_device.cc"
if "$python" "$check" "$scratch/tree" >"$scratch/raw.log" 2>&1; then
  cat "$scratch/raw.log"
  echo "FAIL: the check passed a driver that reads the host's callbacks"
  exit 1
fi
expected="drivers/stream/raw_cam/raw_device.cc:5: const HostCallbacks host = Callbacks();
drivers/stream/raw_cam/raw_device.cc:6: Callbacks().status(This(), 82);"
if [ "$(grep -v '^2 uses of the host' "$scratch/raw.log")" != "$expected" ]; then
  cat "$scratch/raw.log"
  echo "FAIL: the check did not name exactly the driver's two uses"
  exit 1
fi
echo "PASS"
