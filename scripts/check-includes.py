#!/usr/bin/env python3
"""Holds the one-direction dependency rule of src/, tests/, tools/ and bench/ (scripts/layers.txt).

The rule file ranks the folders in layers; code may include its own folder and lower layers only,
except where the rule file names a narrower reach or an exception. This check fails on:
  - a file of src/ whose include is written as a bare file name or relative to the including file,
    instead of from src/ ("cast/video/VideoConnection.h"); a header generated into the build tree is
    included the same way, from the folder that holds its template (base/BuildInfo.h from
    base/BuildInfo.h.in). Tests, tools and benchmarks may also include their own helpers by name;
  - an include against the ranking, a reach or the exceptions, an include that names no file, or one
    that could be two files;
  - a code file in no folder of the ranking, a folder named twice or holding no code;
  - a reach entry or an exception that no include uses, an exception the ranking already allows, and
    a folder below the top layer that no other folder includes;
  - a library of src/ that does not link exactly the folders its code includes (USES in its
    CMakeLists.txt), or links one the rule does not let it include.

  check-includes.py [ROOT]        check the tree (default: the checkout that holds this script)
  check-includes.py --plant       copy the tree aside, plant bad includes and show that they fail
"""
import os
import re
import shutil
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
TREES = ("tests", "tools", "bench")
CODE = (".h", ".cpp", ".hpp", ".cc", ".c")


def walk_code(root, top):
    for d, dirs, files in os.walk(os.path.join(root, top)):
        dirs[:] = sorted(x for x in dirs if not x.startswith("."))
        for name in sorted(files):
            if name.endswith(CODE):
                yield os.path.relpath(os.path.join(d, name), root).replace(os.sep, "/")


class Rules:
    def __init__(self, root):
        self.problems = []
        self.rank = {}        # folder (tree-relative: "cast", "tests/app") -> layer number
        self.reach = {}       # folder -> [who may include it]
        self.exceptions = {}  # (from, to) -> line number
        self.fuzz_links = {}  # fuzz target -> line number
        self.lines = {}       # what a line names -> its line number, for messages
        section = None
        globs = []
        with open(os.path.join(root, "scripts", "layers.txt")) as f:
            for number, line in enumerate(f, 1):
                line = line.split("#", 1)[0].strip()
                if not line:
                    continue
                if line.startswith("["):
                    section = line
                    continue
                where = f"scripts/layers.txt:{number}"
                if section == "[layers]":
                    layer = len({*self.rank.values(), *(g[1] for g in globs)})
                    for folder in line.split():
                        if folder.endswith("/*"):
                            globs.append((folder[:-2], layer))
                        elif folder in self.rank:
                            self.problems.append(f"{where}: {folder} is ranked twice")
                        else:
                            self.rank[folder] = layer
                            self.lines[folder] = where
                elif section == "[reach]":
                    folder, _, who = line.partition(":")
                    self.reach[folder.strip()] = who.split()
                    self.lines[("reach", folder.strip())] = where
                elif section == "[exceptions]":
                    edge, _, why = line.partition(":")
                    a, _, b = edge.partition("->")
                    if not why.strip() or not b.strip():
                        self.problems.append(f"{where}: write an exception as 'from -> to: why'")
                        continue
                    self.exceptions[(a.strip(), b.strip())] = where
                elif section == "[fuzz links]":
                    target, _, why = line.partition(":")
                    if not why.strip():
                        self.problems.append(f"{where}: say why {target.strip()} links the Linux side")
                    self.fuzz_links[target.strip()] = where
                else:
                    self.problems.append(f"{where}: outside any section")
        for tree, layer in globs:
            top = os.path.join(root, tree)
            for name in sorted(os.listdir(top)) if os.path.isdir(top) else []:
                folder = f"{tree}/{name}"
                if os.path.isdir(os.path.join(top, name)) and folder not in self.rank:
                    self.rank[folder] = layer
                    self.lines[folder] = "scripts/layers.txt"
        self.top = max(self.rank.values(), default=0)
        for folder in self.rank:
            path = folder if folder.split("/")[0] in TREES else "src/" + folder
            if not os.path.isdir(os.path.join(root, path)) or not any(walk_code(root, path)):
                self.problems.append(f"{self.lines[folder]}: {folder} holds no code")
        for folder in self.reach:
            if folder not in self.rank:
                self.problems.append(f"{self.lines[('reach', folder)]}: {folder} is not ranked")
        for (a, b), where in self.exceptions.items():
            for x in (a, b):
                if x not in self.rank:
                    self.problems.append(f"{where}: {x} is not ranked")
            if a in self.rank and b in self.rank and self.allowed_by_rank(a, b):
                self.problems.append(f"{where}: the ranking already lets {a} include {b}")
        self.by_length = sorted(self.rank, key=len, reverse=True)

    def owner(self, path):
        """The ranked folder that holds a path of the checkout (src/ left off)."""
        for folder in self.by_length:
            if path == folder or path.startswith(folder + "/"):
                return folder
        return None

    def reaches(self, who, folder):
        allowed = self.reach.get(folder)
        if allowed is None:
            return None
        for entry in allowed:
            if who == entry or who.startswith(entry + "/"):
                return entry
        return False

    def allowed_by_rank(self, a, b):
        return self.rank[b] < self.rank[a] and self.reaches(a, b) is not False


USES = re.compile(r"quorix_(library|link_folders)\(([^)]*)\)")


def declared_uses(cmake):
    """The folders a library's CMakeLists.txt links (quorix_library USES, quorix_link_folders)."""
    if not os.path.exists(cmake):
        return None
    with open(cmake) as f:
        text = re.sub(r"#.*", "", f.read())
    uses = None
    for m in USES.finditer(text):
        words = m.group(2).split()
        if m.group(1) == "link_folders":
            uses = (uses or []) + words[2:]
        elif "USES" in words:
            rest = words[words.index("USES") + 1:]
            uses = (uses or []) + rest[:rest.index("LIBS")] if "LIBS" in rest else (uses or []) + rest
        else:
            uses = uses or []
    return uses


def check(root):
    rules = Rules(root)
    problems = list(rules.problems)
    used_reach = set()
    used_exceptions = set()
    included = set()
    includes = {}  # folder -> the folders its code includes

    by_suffix = {}
    for tree in TREES:
        for path in walk_code(root, tree):
            parts = path.split("/")
            for i in range(1, len(parts)):
                by_suffix.setdefault("/".join(parts[i:]), []).append(path)

    def resolve(path, inc):
        """The checkout path an include names (src/ left off for src), or a problem."""
        if os.path.exists(os.path.join(root, "src", inc)) or os.path.exists(os.path.join(root, "src", inc + ".in")):
            return inc, None
        if path.startswith("src/"):
            if "/" not in inc or inc.startswith("."):
                return None, "write includes from src/"
            return None, "no such file under src/"
        beside = os.path.normpath(os.path.join(os.path.dirname(path), inc)).replace(os.sep, "/")
        if os.path.exists(os.path.join(root, beside)):
            return beside, None
        found = by_suffix.get(inc, [])
        if len(found) == 1:
            return found[0], None
        if found:
            return None, "could be any of " + ", ".join(found)
        return None, "no such file"

    files = [*walk_code(root, "src"), *(p for t in TREES for p in walk_code(root, t))]
    for path in files:
        mine = rules.owner(path[4:] if path.startswith("src/") else path)
        if mine is None:
            problems.append(f"{path}: lies in no folder of scripts/layers.txt")
            continue
        with open(os.path.join(root, path), errors="replace") as f:
            text = f.read()
        for m in INCLUDE.finditer(text):
            inc = m.group(1)
            where = f"{path}:{text.count(chr(10), 0, m.start()) + 1}: #include \"{inc}\""
            target, problem = resolve(path, inc)
            if problem:
                problems.append(f"{where}: {problem}")
                continue
            theirs = rules.owner(target)
            if theirs is None or theirs == mine:
                continue
            included.add(theirs)
            includes.setdefault(mine, set()).add(theirs)
            if (mine, theirs) in rules.exceptions:
                used_exceptions.add((mine, theirs))
                continue
            if rules.rank[theirs] >= rules.rank[mine]:
                side = "a sibling" if rules.rank[theirs] == rules.rank[mine] else "a higher layer"
                problems.append(f"{where}: {mine} may not include {theirs}, {side} (scripts/layers.txt)")
                continue
            entry = rules.reaches(mine, theirs)
            if entry is False:
                problems.append(f"{where}: only {' '.join(rules.reach[theirs])} may include {theirs}")
                continue
            if entry:
                used_reach.add((theirs, entry))

    # Each library of src/ links exactly the folders its code includes (USES in its CMakeLists.txt,
    # cmake/QuorixHelpers.cmake): a link no include needs goes, and no link may break the rule.
    for folder in rules.rank:
        if folder.split("/")[0] in TREES:
            continue
        where = f"src/{folder}/CMakeLists.txt"
        uses = declared_uses(os.path.join(root, where))
        if uses is None:
            problems.append(f"{where}: says with USES which folders the library links")
            continue
        for dep in uses:
            if dep not in rules.rank:
                problems.append(f"{where}: USES names an unknown folder '{dep}'")
            elif (folder, dep) not in rules.exceptions and not rules.allowed_by_rank(folder, dep):
                problems.append(f"{where}: links {dep}, which scripts/layers.txt does not let {folder} include")
            elif dep not in includes.get(folder, set()):
                problems.append(f"{where}: links {dep}, which no include of {folder} uses")
        for dep in sorted(includes.get(folder, set()) - set(uses)):
            problems.append(f"{where}: {folder} includes {dep} without linking it (USES)")
    for folder, who in rules.reach.items():
        for entry in who:
            if (folder, entry) not in used_reach:
                problems.append(f"{rules.lines[('reach', folder)]}: no include of {entry} uses its reach to {folder}")
    for edge, where in rules.exceptions.items():
        if edge not in used_exceptions:
            problems.append(f"{where}: no include uses the exception {edge[0]} -> {edge[1]}")
    for folder, layer in rules.rank.items():
        if layer < rules.top and folder not in included:
            problems.append(f"{rules.lines[folder]}: no other folder includes {folder}; rank it on the top layer")
    return problems


def plant(root):
    with tempfile.TemporaryDirectory() as tmp:
        copy = os.path.join(tmp, "tree")
        for part in ("src", "scripts", *TREES):
            if os.path.isdir(os.path.join(root, part)):
                shutil.copytree(os.path.join(root, part), os.path.join(copy, part))
        if check(copy):
            print("the tree fails the check before anything is planted")
            return 1
        # The base library reaching up to the composition root, a generated header by its bare name,
        # a feature including its sibling, the simulator including the client, a tool driving the
        # simulator, a link that no include needs, and an exception that nothing uses.
        with open(os.path.join(copy, "src", "base", "Log.cpp"), "a") as f:
            f.write('\n#include "app/AppDelegate.h"\n#include "BuildInfo.h"\n')
        with open(os.path.join(copy, "src", "cast", "CastPlant.cpp"), "w") as f:
            f.write('#include "update/PackageSignature.h"\n')
        with open(os.path.join(copy, "tools", "receiver-sim", "SimPlant.cpp"), "w") as f:
            f.write('#include "protocol/CommandBlock.h"\n')
        with open(os.path.join(copy, "tools", "cast-demo", "DemoPlant.cpp"), "w") as f:
            f.write('#include "SimTcpServer.h"\n')
        media = os.path.join(copy, "src", "media", "CMakeLists.txt")
        with open(media) as f:
            text = f.read()
        with open(media, "w") as f:
            f.write(text.replace("USES base", "USES base protocol"))
        with open(os.path.join(copy, "scripts", "layers.txt"), "a") as f:
            f.write("[exceptions]\ncast -> discovery: planted, and used by nothing\n")
        expected = ["base may not include app, a higher layer", 'BuildInfo.h": write includes from src/',
                    "cast may not include update, a sibling", "tools/receiver-sim may not include protocol",
                    "only tests bench may include tools/receiver-sim", "cast includes update without linking it",
                    "links protocol, which no include of media uses",
                    "no include uses the exception cast -> discovery"]
        problems = check(copy)
        missed = [e for e in expected if not any(e in p for p in problems)]
        for p in problems:
            print("caught:", p)
        if missed:
            print("went unnoticed:", "; ".join(missed))
            return 1
        return 0


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    args = sys.argv[1:]
    root = os.path.abspath(os.path.join(here, ".."))
    if args and args[0] == "--plant":
        return plant(root)
    problems = check(os.path.abspath(args[0]) if args else root)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include problem(s)")
        return 1
    print("includes follow the dependency rule")
    return 0


if __name__ == "__main__":
    sys.exit(main())
