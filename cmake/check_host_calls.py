#!/usr/bin/python3
"""The rule that every frame and status reaches the host through the base's gate
(CNetDevice::HostData, HostExtData, HostStatus, DeliverData): no code outside devbase/ holds the
host's callbacks (a HostCallbacks snapshot) or calls one it reads from Callbacks(). Reads every C
and C++ source under the root outside devbase/ and outside/ (tests, test data, fuzz targets and
benchmarks are outside the rule; so is any build tree in the source tree), drops comments and
literals, and lists each such use with its file and line. Asking whether a callback is set
(Callbacks().extData) is no call and passes.

Usage: check_host_calls.py <source root>
Exit status 0 when no file outside devbase/ reads the host's pointers, 1 otherwise.
"""
import os
import re
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_os_calls  # noqa: E402
from check_os_calls import TOKEN, blank, report  # noqa: E402

# The same walk, with devbase/ (the gate itself) outside the rule instead of platform/.
check_os_calls.SKIPPED_AT_TOP = {"devbase", "outside", "bench"}
USE = re.compile(r"\bHostCallbacks\b|\bCallbacks\(\)\s*\.\s*(?:data|extData|status)\s*\(")


def uses_in(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        original = f.read()
    code = TOKEN.sub(blank, original)
    lines = original.split("\n")
    return [(number, lines[number - 1].strip()) for number, line in enumerate(code.split("\n"), 1)
            if USE.search(line)]


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().split("\n\n")[-1], file=sys.stderr)
        return 2
    return report(argv[1], lambda file, _: uses_in(file),
                  lambda count: f"{count} uses of the host's callbacks outside devbase/: hand frames and statuses "
                                f"on through HostData, HostExtData, HostStatus or DeliverData")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
