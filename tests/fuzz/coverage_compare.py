#!/usr/bin/env python3
"""What a corpus reached before and reaches now, of the program's sources.

    tests/fuzz/coverage_compare.py OLD.lcov OLD_REVISION NEW.lcov

OLD.lcov and NEW.lcov are lcov exports of tests/fuzz/coverage.sh (build/coverage/fuzz-<target>.lcov);
OLD_REVISION is the commit whose sources OLD.lcov was measured on. Lines are matched by their text
(and which occurrence of that text in the file they are), so that lines moved by an edit still
match; a branch is matched by its line and its place among that line's branches. Prints the lines
and branches reached before and now, and each one reached before that is not reached now; the
status is 1 when there is any.
"""
import os
import subprocess
import sys


def read_lcov(path):
    """{source path: ({line: hits}, {line: [taken, ...]})}"""
    files = {}
    lines = branches = None
    with open(path) as f:
        for raw in f:
            raw = raw.rstrip("\n")
            if raw.startswith("SF:"):
                lines, branches = {}, {}
                files[raw[3:]] = (lines, branches)
            elif raw.startswith("DA:"):
                number, hits = raw[3:].split(",")[:2]
                lines[int(number)] = lines.get(int(number), 0) + int(hits)
            elif raw.startswith("BRDA:"):
                number, _block, _branch, taken = raw[5:].split(",")
                branches.setdefault(int(number), []).append(0 if taken == "-" else int(taken))
    return files


def keys(text):
    """Line number -> (line text, occurrence of that text so far)."""
    seen = {}
    out = {}
    for number, line in enumerate(text.splitlines(), 1):
        t = line.strip()
        seen[t] = seen.get(t, 0) + 1
        out[number] = (t, seen[t])
    return out


def reached(lcov, source_of):
    got_lines, got_branches = set(), set()
    for path, (lines, branches) in lcov.items():
        name = os.path.relpath(path, os.getcwd()) if os.path.isabs(path) else path
        k = keys(source_of(name))
        for number, hits in lines.items():
            if hits > 0 and number in k:
                got_lines.add((name,) + k[number])
        for number, taken in branches.items():
            for i, t in enumerate(taken):
                if t > 0 and number in k:
                    got_branches.add((name,) + k[number] + (i,))
    return got_lines, got_branches


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    old_lcov, revision, new_lcov = sys.argv[1:]
    root = subprocess.run(["git", "rev-parse", "--show-toplevel"], capture_output=True, text=True,
                          check=True).stdout.strip()
    os.chdir(root)

    def old_source(name):
        return subprocess.run(["git", "show", revision + ":" + name], capture_output=True, text=True,
                              check=True).stdout

    def new_source(name):
        with open(name, encoding="utf-8", errors="replace") as f:
            return f.read()

    old_lines, old_branches = reached(read_lcov(old_lcov), old_source)
    new_lines, new_branches = reached(read_lcov(new_lcov), new_source)
    print("lines reached: %d before, %d now" % (len(old_lines), len(new_lines)))
    print("branches taken: %d before, %d now" % (len(old_branches), len(new_branches)))
    lost = sorted(old_lines - new_lines)
    lost_branches = sorted(old_branches - new_branches)
    for name, text, n in lost:
        print("no longer reached: %s: %s%s" % (name, text, " (#%d)" % n if n > 1 else ""))
    for name, text, n, i in lost_branches:
        print("branch %d no longer taken: %s: %s%s" % (i, name, text, " (#%d)" % n if n > 1 else ""))
    return 1 if lost or lost_branches else 0


if __name__ == "__main__":
    sys.exit(main())
