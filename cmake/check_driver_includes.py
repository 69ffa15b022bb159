#!/usr/bin/python3
"""The rule that a driver is one folder: a header in a driver's folder (its sources, its tests, its
lifetime row, its fake camera) is included only from that folder, and the programs of tests/e2e,
which cross deliverables, include nothing from drivers/ or common/drivers/ (what several drivers
share lives in tests/support). The drivers' folders are read from the index (drivers/README.md,
the second cell of each driver's row). Reads every C and C++ source under the root but the
benchmarks (bench/, which measure across the drivers over their rows) and any build tree in the
source tree, and lists each refused include with its file and line; an include in a comment counts
for nothing.

Usage: check_driver_includes.py <source root>
Exit status 0 when no file includes another driver's header, 1 otherwise.
"""
import os
import re
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_os_calls  # noqa: E402
from check_os_calls import TOKEN, blank, report  # noqa: E402

# The same walk, tests and all, with only the benchmarks outside the rule.
check_os_calls.SKIPPED = set()
check_os_calls.SKIPPED_AT_TOP = {"bench"}
INDEX = os.path.join("drivers", "README.md")
# A driver's row of the index: | `name` | `folder/` | ...
ROW = re.compile(r"^\|\s*`[^`]+`\s*\|\s*`([^`]+/)`\s*\|")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
DIRECTIVE = re.compile(r"^\s*#\s*include\b")
CROSSING = "tests/e2e/"
# Nothing of a driver's, shared or not, is a crossing program's.
DRIVER_TREES = ("drivers/", "common/drivers/")


def driver_folders(root):
    with open(os.path.join(root, INDEX), encoding="utf-8") as f:
        return sorted({m.group(1) for m in map(ROW.match, f) if m})


def refusal(path, header, folders):
    owner = next((f for f in folders if header.startswith(f)), None)
    if owner and not path.startswith(owner):
        return f"a header of {owner}"
    if path.startswith(CROSSING) and header.startswith(DRIVER_TREES):
        return "a driver's header in a program that crosses deliverables"
    return None


def refused_in(file, path, folders):
    with open(file, encoding="utf-8", errors="replace") as f:
        original = f.read()
    code = TOKEN.sub(blank, original).split("\n")
    path = path.replace(os.sep, "/")
    for number, line in enumerate(original.split("\n"), 1):
        m = INCLUDE.match(line)
        # The directive itself is code (not inside a comment), its path the literal after it.
        if not m or not DIRECTIVE.match(code[number - 1]):
            continue
        why = refusal(path, m.group(1), folders)
        if why:
            yield number, f'#include "{m.group(1)}" ({why})'


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().split("\n\n")[-1], file=sys.stderr)
        return 2
    root = argv[1]
    folders = driver_folders(root)
    if not folders:
        print(f"no driver's folder in {INDEX}", file=sys.stderr)
        return 2
    return report(root, lambda file, path: refused_in(file, path, folders),
                  lambda count: f"{count} includes of a driver's headers from outside its folder: a driver's cases "
                                f"live in its own folder (its lifetime row's DriverCase), what several drivers share "
                                f"in tests/support")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
