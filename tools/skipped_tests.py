#!/usr/bin/env python3
"""Lists the tests that skipped, and why, from the reports of ctest runs.

    tools/skipped_tests.py REPORT...

Each REPORT is a file written by `ctest --output-junit`, and is named in the
list by the folder it is in (the build tree). A test that ctest counted as
skipped (exit status 77, or GoogleTest's SKIPPED) is listed with its reason:
its "SKIP:" lines, else the line after GoogleTest's "Skipped", else its last
line of output. A test that passed but skipped some of its cases says so in
"SKIP:" lines, and is listed with them.

Exits with 1 when something skipped and CI=true, where a skip is a failure;
else with 0. A report that is missing (its ctest run did not get that far)
is passed over.
"""
import os
import sys
import xml.etree.ElementTree as ElementTree


def reasons(output, skipped_whole):
    """The lines of a test's output that say why it, or some of its cases,
    did not run."""
    lines = [line.strip() for line in output.splitlines()]
    said = [line for line in lines if line.startswith("SKIP:")]
    if said or not skipped_whole:
        return said
    for before, line in zip(lines, lines[1:]):
        if before.endswith(": Skipped") and line:
            return [line]
    shown = [line for line in lines if line]
    return shown[-1:] or ["(no reason given)"]


def skips(report):
    """(test name, reasons) of each test in the report that skipped, whole
    or in part."""
    found = []
    for case in ElementTree.parse(report).getroot().iter("testcase"):
        if case.find("failure") is not None:
            continue  # a failure is reported as one already
        output = case.findtext("system-out") or ""
        skipped_whole = case.find("skipped") is not None
        said = reasons(output, skipped_whole)
        if skipped_whole or said:
            found.append((case.get("name") + ("" if skipped_whole else " (some cases)"), said))
    return found


def main(reports):
    listed = False
    for report in reports:
        if not os.path.exists(report):
            continue
        found = skips(report)
        if not found:
            continue
        listed = True
        print(f"Skipped in {os.path.basename(os.path.dirname(os.path.abspath(report)))}:")
        for name, said in found:
            print(f"  {name}")
            for line in said:
                print(f"      {line}")
    if not listed:
        print("Nothing was skipped.")
        return 0
    if os.environ.get("CI") == "true":
        print("Under CI=true a skip is a failure.")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
