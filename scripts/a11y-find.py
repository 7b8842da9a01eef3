#!/usr/bin/python3
# Finds a control of a running program the way assistive technology does, on the accessibility
# bus: the first showing control of ROLE (an AT-SPI role name: "push button", "text", "filler")
# whose accessible name is NAME. Prints its place on the screen, "x y width height", or fails after
# SECONDS (default 20). Run with Debian's python3, whose python3-pyatspi it needs.
#
#   scripts/a11y-find.py ROLE NAME [SECONDS]
#
# With --tree it prints every program's controls instead, one a line, indented by depth: role,
# name, and whether it shows (the labs write it beside their logs when a control is not found).
import sys
import time

import pyatspi


def showing(a, role, name):
    try:
        return (a is not None and a.getRoleName() == role and a.name == name
                and a.getState().contains(pyatspi.STATE_SHOWING))
    except Exception:  # a control that went away while the tree was walked
        return False


def find(role, name, seconds):
    end = time.monotonic() + seconds
    while True:
        for app in pyatspi.Registry.getDesktop(0):
            if app is None:
                continue
            hit = pyatspi.findDescendant(app, lambda a: showing(a, role, name))
            if hit is not None:
                e = hit.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                if e.width > 0 and e.height > 0:
                    return e
        if time.monotonic() >= end:
            return None
        time.sleep(0.2)


def tree():
    def walk(a, depth):
        try:
            shows = a.getState().contains(pyatspi.STATE_SHOWING)
            print("%s%s %r%s" % ("  " * depth, a.getRoleName(), a.name, "" if shows else " (hidden)"))
            for child in a:
                if child is not None:
                    walk(child, depth + 1)
        except Exception:  # a control that went away while the tree was walked
            pass
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None:
            walk(app, 0)
    return 0


def main():
    if sys.argv[1:] == ["--tree"]:
        return tree()
    if len(sys.argv) not in (3, 4):
        print("usage: a11y-find.py ROLE NAME [SECONDS]", file=sys.stderr)
        return 2
    role, name = sys.argv[1], sys.argv[2]
    seconds = float(sys.argv[3]) if len(sys.argv) == 4 else 20.0
    e = find(role, name, seconds)
    if e is None:
        print(f"no showing {role} named {name!r} within {seconds:g} s", file=sys.stderr)
        return 1
    print(e.x, e.y, e.width, e.height)
    return 0


if __name__ == "__main__":
    sys.exit(main())
