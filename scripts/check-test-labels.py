#!/usr/bin/env python3
"""Every test of the build says what it needs.

Each test carries at least one of the labels unit, lab, x11, wayland, sound, fuzz, slow, device (see
QUORIX_TEST_KINDS in cmake/QuorixHelpers.cmake). quorix_test refuses a binary without one at
configure time; this check also covers the tests added with add_test and those GoogleTest
discovers, by asking ctest for the tests of the build folder.

  check-test-labels.py BUILD_DIR
"""
import json
import subprocess
import sys

KINDS = {"unit", "lab", "x11", "wayland", "sound", "fuzz", "slow", "device"}


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    out = subprocess.run(["ctest", "--show-only=json-v1"], cwd=sys.argv[1], check=True,
                         capture_output=True, text=True).stdout
    tests = json.loads(out)["tests"]
    missing = []
    for test in tests:
        # A binary this build does not make (the sanitizer build makes only some) stands as one
        # <binary>_NOT_BUILT test; its tests are checked in the build that makes it.
        if test["name"].endswith("_NOT_BUILT"):
            continue
        labels = set()
        for prop in test.get("properties", []):
            if prop["name"] == "LABELS":
                labels = set(prop["value"])
        if not labels & KINDS:
            missing.append(f"{test['name']}: labels {sorted(labels)}")
    for m in missing:
        print(m)
    if missing:
        print(f"{len(missing)} of {len(tests)} tests carry none of {', '.join(sorted(KINDS))}")
        return 1
    print(f"all {len(tests)} tests carry one of {', '.join(sorted(KINDS))}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
