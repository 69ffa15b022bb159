#!/usr/bin/python3
"""The rule that operating-system calls go through platform/: sockets, waits on descriptors, raw
reads and writes of descriptors, ioctl, thread creation and naming, processes and the loader. Reads every C and C++ source under the root outside
platform/ and outside/ (tests, test data, fuzz targets and benchmarks are outside the rule; so is
any build tree in the source tree), drops comments and literals, and lists each such call with its
file and line. A file named in the allow-list may make them; an allow-list line whose file makes
none fails too, so the list stays as short as the exceptions are.

Usage: check_os_calls.py <source root> <allow-list>
Exit status 0 when only allowed files make such calls, 1 otherwise.
"""
import os
import re
import sys

# What the rule catches: the calls themselves, written bare or with ::, or as a name in parentheses
# ((::sendto)(...), which a macro of the same name would not expand), never a member (sock.Send(),
# conn->send()) or another namespace's function (std::bind).
CALLS = (
    r"socket|socketpair|bind|connect|accept4?|listen|shutdown"
    r"|send(?:to|msg|mmsg)?|recv(?:from|msg|mmsg)?|[gs]etsockopt|getsockname|getpeername"
    r"|fcntl|dup[23]?|poll|ppoll|epoll_\w+|select|pselect|eventfd(?:_read|_write)?|signalfd|timerfd_\w+|pipe2?"
    r"|ioctl|pthread_create|pthread_[gs]etname_np|prctl"
    r"|fork|vfork|exec(?:l|lp|le|v|vp|vpe|ve)|fexecve|waitpid|waitid|wait[34]|posix_spawnp?|pidfd_\w+|kill"
    r"|dl(?:open|mopen|sym|vsym|close|addr|info|error)"
    r"|getaddrinfo|gethostbyname2?|memfd_create"
)
# read and write count only with :: (a bare read() or write() is as often a local lambda).
QUALIFIED_ONLY = r"read|write"
CALL = re.compile(
    r"(?<![\w.:>])(?:(?:::)?\b(?P<bare>" + CALLS + r")|::(?P<qualified>" + QUALIFIED_ONLY + r")\b"
    r"|\(\s*(?:::)?\b(?P<wrapped>" + CALLS + "|" + QUALIFIED_ONLY + r")\s*\))\s*\(")

# Comments, literals and numbers (whose digit separators look like character literals), in the
# order the compiler reads them.
TOKEN = re.compile(
    r"//[^\n]*"
    r"|/\*.*?\*/"
    r"|(?:u8|[uUL])?R\"(?P<delim>[^ ()\\\t\n]{0,16})\(.*?\)(?P=delim)\""
    r"|(?:u8|[uUL])?\"(?:\\.|[^\"\\\n])*\""
    r"|(?:u8|[uUL])?'(?:\\.|[^'\\\n])*'"
    r"|\.?\d(?:[eEpP][+-]|[\w.']|)*",
    re.DOTALL,
)
SOURCE = re.compile(r"\.(?:c|cc|cpp|cxx|h|hh|hpp|hxx|inc|ipp)$")
# Folders outside the rule at any depth, and at the top of the tree.
SKIPPED = {"tests", "testdata", "fuzz"}
SKIPPED_AT_TOP = {"platform", "outside", "bench"}


def blank(match):
    text = match.group(0)
    if text[:1].isdigit() or text[:1] == ".":
        return text
    # Keeps the line ends, so line numbers stay those of the file.
    return re.sub(r"[^\n]", " ", text)


def calls_in(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        original = f.read()
    code = TOKEN.sub(blank, original)
    lines = original.split("\n")
    found = []
    for number, line in enumerate(code.split("\n"), 1):
        if line.lstrip().startswith("#"):
            continue  # #include <sys/socket.h> and the like
        for m in CALL.finditer(line):
            name = m.group("bare") or m.group("qualified") or m.group("wrapped")
            found.append((number, name, lines[number - 1].strip()))
    return found


def sources(root):
    for folder, dirs, files in os.walk(root):
        top = os.path.relpath(folder, root) == "."
        dirs[:] = sorted(
            d for d in dirs
            if not d.startswith(".") and d not in SKIPPED and not (top and d in SKIPPED_AT_TOP)
            and not os.path.exists(os.path.join(folder, d, "CMakeCache.txt")))
        for name in sorted(files):
            if SOURCE.search(name):
                path = os.path.join(folder, name)
                yield os.path.relpath(path, root)


def report(root, uses_in, summary):
    """The rule's report for the checks built on this walk: every use uses_in(file, path) finds in a
    source under root (file to read, path from the root), one "<path>:<line>: <text>" line each, then
    summary(count) when there is any. Returns the exit status: 1 when there is any, else 0."""
    refused = 0
    for path in sources(root):
        for number, text in uses_in(os.path.join(root, path), path):
            print(f"{path}:{number}: {text}")
            refused += 1
    if refused:
        print(summary(refused))
    return 1 if refused else 0


def allowed_files(path):
    allowed = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            entry = line.split("#", 1)[0].strip()
            if entry:
                allowed.append(entry)
    return allowed


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().split("\n\n")[-1], file=sys.stderr)
        return 2
    root, allow_list = argv[1], argv[2]
    allowed = allowed_files(allow_list)
    used = set()
    refused = 0
    for path in sources(root):
        found = calls_in(os.path.join(root, path))
        if not found:
            continue
        if path in allowed:
            used.add(path)
            print(f"allowed: {path} ({len(found)} call{'' if len(found) == 1 else 's'})")
            continue
        for number, name, text in found:
            print(f"{path}:{number}: {name}: {text}")
            refused += 1
    stale = [path for path in allowed if path not in used]
    for path in stale:
        print(f"{allow_list}: {path} makes no such call; its line goes")
    if refused:
        print(f"{refused} operating-system calls outside platform/: call platform/'s functions instead, "
              f"or name the file in {allow_list} with the reason")
    return 1 if refused or stale else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
