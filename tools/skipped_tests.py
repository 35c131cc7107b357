#!/usr/bin/env python3
"""Prints the GoogleTest cases that skipped themselves in a CTest run, with the reason each gave,
grouped by test and reason: reads CTest's log (Testing/Temporary/LastTest.log), which holds every
test's output when CTest is run with a large --test-output-size-passed. A case is named by its
GoogleTest name, or under --gtest_brief (which leaves the names out) by the place of its GTEST_SKIP.
CTest lists the tests it skipped as a whole itself."""
import collections
import re
import sys

TESTING = re.compile(r"^\d+/\d+ Testing: (\S+)$")
SKIPPED = re.compile(r"^\[  SKIPPED \] (\S+) \(\d+ ms\)$")
REASON_START = re.compile(r"^(\S+:\d+): Skipped$")


def skips(lines):
    """(CTest test, reason) -> the skipped cases' names or places."""
    found = collections.defaultdict(list)
    test = None
    place, reason = None, None  # the open skip message

    def close(name=None):
        nonlocal place, reason
        if place is not None and test:
            text = " ".join(part for part in reason if part) or "no reason given"
            found[(test, text)].append(name or place)
        place, reason = None, None

    for line in lines:
        line = line.rstrip("\n")
        m = TESTING.match(line)
        if m:
            close()
            test = m.group(1)
            continue
        m = REASON_START.match(line)
        if m:
            close()
            place, reason = m.group(1), []
            continue
        m = SKIPPED.match(line)
        if m:
            close(m.group(1))
            continue
        if place is not None:
            if line.startswith("[") or line.startswith("<end of output>"):
                close()
            else:
                reason.append(line.strip())
    close()
    return found


def main():
    if len(sys.argv) != 2:
        print("Usage: skipped_tests.py LastTest.log", file=sys.stderr)
        return 2
    try:
        with open(sys.argv[1], encoding="utf-8", errors="replace") as log:
            found = skips(log)
    except OSError as error:
        print(f"test: no CTest log to read skips from: {error}")
        return 1
    if not found:
        print("test: no test case skipped itself")
        return 0
    print("test: test cases that skipped themselves, and why:")
    for (test, reason), cases in sorted(found.items()):
        places = sorted(set(cases))
        shown = ", ".join(places[:3]) + (f" and {len(places) - 3} more" if len(places) > 3 else "")
        print(f"  {test}: {len(cases)} ({shown}): {reason}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
