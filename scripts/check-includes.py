#!/usr/bin/env python3
"""Holds the one-direction dependency rule of src/.

Every folder of src/ that is a library has an `include-rules` file listing the folders its code may
include, besides its own. This check fails on:
  - an include written as a bare file name or relative to the including file, instead of from src/
    ("cast/video/VideoConnection.h"); a header generated into the build tree is included the same
    way, from the folder that holds its template (base/BuildInfo.h from base/BuildInfo.h.in);
  - an include of a folder that the including folder's rules do not list;
  - a rules file that names an unknown folder, and any cycle among the rules.

  check-includes.py [SRC]        check the tree (default: src/ beside this script)
  check-includes.py --plant      copy src/ aside, plant a bad include and show that the check fails
"""
import os
import re
import shutil
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def library_folders(src):
    folders = []
    for d, _, files in os.walk(src):
        if "include-rules" in files:
            folders.append(os.path.relpath(d, src).replace(os.sep, "/"))
    return sorted(folders, key=len, reverse=True)  # longest first: ui/kit before ui


def read_rules(src, folder):
    allowed = []
    with open(os.path.join(src, folder, "include-rules")) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                allowed.append(line)
    return allowed


def owner(folders, path):
    for folder in folders:
        if path == folder or path.startswith(folder + "/"):
            return folder
    return None


def check(src):
    problems = []
    folders = library_folders(src)
    rules = {f: read_rules(src, f) for f in folders}
    for folder, allowed in rules.items():
        for a in allowed:
            if a not in rules:
                problems.append(f"{folder}/include-rules: unknown folder '{a}'")

    # No cycle among the rules.
    state = {}

    def visit(f, trail):
        if state.get(f) == 1:
            problems.append("cycle among include rules: " + " -> ".join(trail + [f]))
            return
        if state.get(f) == 2:
            return
        state[f] = 1
        for a in rules.get(f, []):
            if a in rules:
                visit(a, trail + [f])
        state[f] = 2

    for f in rules:
        visit(f, [])

    for d, _, files in os.walk(src):
        for name in files:
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.relpath(os.path.join(d, name), src).replace(os.sep, "/")
            mine = owner(folders, path)
            if mine is None:
                problems.append(f"{path}: lies in no library folder (no include-rules above it)")
                continue
            with open(os.path.join(d, name), errors="replace") as f:
                text = f.read()
            for m in INCLUDE.finditer(text):
                inc = m.group(1)
                line = text.count("\n", 0, m.start()) + 1
                where = f"{path}:{line}: #include \"{inc}\""
                if "/" not in inc or inc.startswith("."):
                    problems.append(f"{where}: write includes from src/")
                    continue
                if not os.path.exists(os.path.join(src, inc)) and not os.path.exists(os.path.join(src, inc + ".in")):
                    problems.append(f"{where}: no such file under src/")
                    continue
                theirs = owner(folders, inc)
                if theirs != mine and theirs not in rules[mine]:
                    problems.append(f"{where}: {mine} may not include {theirs} (see {mine}/include-rules)")
    return problems


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    args = sys.argv[1:]
    if args and args[0] == "--plant":
        src = os.path.join(here, "..", "src")
        with tempfile.TemporaryDirectory() as tmp:
            copy = os.path.join(tmp, "src")
            shutil.copytree(src, copy)
            if check(copy):
                print("the tree fails the check before anything is planted")
                return 1
            # The base library reaching up to the composition root, and a generated header by its
            # bare name.
            with open(os.path.join(copy, "base", "Log.cpp"), "a") as f:
                f.write('\n#include "app/AppDelegate.h"\n#include "BuildInfo.h"\n')
            problems = check(copy)
            caught = [p for p in problems if "base may not include app" in p or "BuildInfo.h\": write includes from src/" in p]
            if len(caught) == 2:
                for p in caught:
                    print("the planted include is caught:", p)
                return 0
            print("a planted include went unnoticed")
            return 1
    src = args[0] if args else os.path.join(here, "..", "src")
    problems = check(os.path.abspath(src))
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include problem(s)")
        return 1
    print("includes follow the dependency rule")
    return 0


if __name__ == "__main__":
    sys.exit(main())
