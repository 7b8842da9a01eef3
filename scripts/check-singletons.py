#!/usr/bin/env python3
"""Process-wide state stays where the program is composed.

The app and the windows (src/app, src/ui) may reach the process-wide objects (the singletons:
ConnectManage::sharedConnectManage(), NotificationCenter::defaultCenter(), Timing::main(), ...
and every member of QuorixGlobal); below them, code gets what it needs passed down. Code that
still reaches them is listed, file by file with its number of call sites, in
scripts/singletons.txt. The check fails when a file makes more such calls than its line allows
(a new one: pass the object down instead) and when it makes fewer (lower the line: what was
gained stays gained). The list only shrinks.

  check-singletons.py            check src/ against scripts/singletons.txt
  check-singletons.py --update   rewrite scripts/singletons.txt from src/ (after a move removed calls)
  check-singletons.py --plant    plant a call in a file without one and show that the check fails
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SRC = os.path.join(ROOT, "src")
LIST = os.path.join(ROOT, "scripts", "singletons.txt")
# Where the process-wide objects are made and handed out.
COMPOSITION = ("app/", "ui/")

# A singleton is a static member function without arguments that hands out the one object of its
# kind, by one of the names this code base gives them.
ACCESSOR_NAME = r"(?:shared\w*|default\w*|getInstance|instance|standard|main|system|queue|get\w*Queue)"
DECLARATION = re.compile(r"^\s*static\s+[\w:<>]+\s*[&*]?\s*(" + ACCESSOR_NAME + r")\s*\(\s*\)", re.M)
CLASS = re.compile(r"^\s*(?:class|struct)\s+(\w+)\b[^;]*$", re.M)
# Names distinctive enough to count when a class calls its own accessor without naming itself.
DISTINCT = re.compile(r"^(?:shared\w+|default\w+|getInstance)$")


def sources():
    for folder, _, files in os.walk(SRC):
        for name in sorted(files):
            if name.endswith((".cpp", ".h")):
                path = os.path.join(folder, name)
                yield os.path.relpath(path, SRC), path


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def accessors(texts):
    """(class, accessor) of every singleton declared in src/."""
    found = set()
    for text in texts.values():
        for m in DECLARATION.finditer(text):
            owners = [c for c in CLASS.finditer(text, 0, m.start())]
            if owners:
                found.add((owners[-1].group(1), m.group(1)))
    return found


def call_pattern(found):
    qualified = sorted({f"{c}::{a}" for c, a in found})
    own = sorted({a for _, a in found if DISTINCT.match(a)})
    parts = [re.escape(q) + r"\s*\(\s*\)" for q in qualified]
    parts.append(r"(?<![\w:.>])(?:" + "|".join(own) + r")\s*\(\s*\)")
    # The process-wide state object: every static member.
    parts.append(r"\bQuorixGlobal::\w+\s*\(")
    return re.compile("|".join(parts))


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def count_calls(text, pattern):
    calls = 0
    for line in strip_comments(text).splitlines():
        # A definition starts in the first column ("ConnectManage& ConnectManage::sharedConnectManage()");
        # a call never does.
        if line[:1].strip():
            continue
        calls += len(pattern.findall(line))
    return calls


def measure(texts):
    pattern = call_pattern(accessors(texts))
    counts = {}
    for rel, text in texts.items():
        if rel.startswith(COMPOSITION):
            continue
        n = count_calls(text, pattern)
        if n:
            counts[rel] = n
    return counts


def load_list():
    allowed = {}
    if not os.path.exists(LIST):
        return allowed
    with open(LIST) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                path, n = line.rsplit(None, 1)
                allowed[path] = int(n)
    return allowed


def write_list(counts):
    with open(LIST, "w") as f:
        f.write("# Files below src/app and src/ui that still reach process-wide state, and how many times\n"
                "# (scripts/check-singletons.py). The list only shrinks: pass the object down instead.\n")
        for path in sorted(counts):
            f.write(f"{path} {counts[path]}\n")


def check(counts, allowed):
    problems = []
    for path in sorted(set(counts) | set(allowed)):
        n, limit = counts.get(path, 0), allowed.get(path, 0)
        if n > limit:
            problems.append(f"src/{path}: {n} call(s) of process-wide state, {limit} allowed: pass the object down instead")
        elif n < limit:
            problems.append(f"src/{path}: {n} call(s) of process-wide state left, the list allows {limit}: lower its line "
                            "(check-singletons.py --update)")
    return problems


def main(args):
    texts = {rel: read(path) for rel, path in sources()}
    if args == ["--update"]:
        counts = measure(texts)
        write_list(counts)
        print(f"{sum(counts.values())} call sites in {len(counts)} files written to {os.path.relpath(LIST, ROOT)}")
        return 0
    allowed = load_list()
    if args == ["--plant"]:
        if check(measure(texts), allowed):
            print("src/ fails the check before anything is planted")
            return 1
        victim = next(rel for rel in sorted(texts) if not rel.startswith(COMPOSITION) and rel not in allowed
                      and rel.endswith(".cpp"))
        texts[victim] += "\nvoid planted()\n{\n    NotificationCenter::defaultCenter();\n}\n"
        caught = [p for p in check(measure(texts), allowed) if p.startswith(f"src/{victim}:")]
        print("caught:" if caught else "went unnoticed: a call planted in", *(caught or [victim]))
        return 0 if caught else 1
    if args:
        print(__doc__)
        return 2
    counts = measure(texts)
    problems = check(counts, allowed)
    for p in problems:
        print(p)
    if problems:
        return 1
    print(f"{sum(counts.values())} call sites of process-wide state in {len(counts)} files below app and ui, "
          "none more than the list allows")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
