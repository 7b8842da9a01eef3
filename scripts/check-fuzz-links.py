#!/usr/bin/env python3
"""Holds that a parser's fuzz target links no operating-system library.

A parser is fuzzed alone: its target links the parser's library and whatever that stands on, never
the Linux side of the platform (xcb, xkbcommon, PulseAudio, Avahi, D-Bus, PipeWire). The link lines
are read from the build tree (build.ninja, or each target's link.txt under Makefiles), so a library
that the linker would later drop as unneeded still counts. The fuzz targets that may link the Linux
side are named, with their reason, under [fuzz links] in scripts/layers.txt; a name there that links
no Linux side fails too.

  check-fuzz-links.py BUILD       check the fuzz targets of a configured build tree
  check-fuzz-links.py --plant BUILD   plant an xcb link in one target and show that the check fails
"""
import glob
import os
import re
import sys

OS_LIBRARY = re.compile(r"(?:^|[/\s])-?l?(lib)?(xcb[\w-]*|xkbcommon[\w-]*|pulse[\w-]*|avahi[\w-]*|dbus-1|Qt6DBus|"
                        r"pipewire[\w.-]*|quorix_platform_linux_impl)(?:\.so|\.a|\s|$)")
NINJA_LINK = re.compile(r"^build (?:\S*/)?(\w+)_fuzz: \w*EXECUTABLE_LINKER\S*.*\n((?:[ \t]+.*\n)*)", re.M)


def link_lines(build, ninja_text=None):
    """Fuzz target name -> its link line."""
    ninja = os.path.join(build, "build.ninja")
    if ninja_text is None and os.path.exists(ninja):
        with open(ninja) as f:
            ninja_text = f.read()
    if ninja_text is not None:
        lines = {}
        for m in NINJA_LINK.finditer(ninja_text):
            libs = re.search(r"LINK_LIBRARIES = (.*)", m.group(2))
            lines[m.group(1)] = libs.group(1) if libs else ""
        return lines
    lines = {}
    for path in glob.glob(os.path.join(build, "**", "*_fuzz.dir", "link.txt"), recursive=True):
        with open(path) as f:
            lines[os.path.basename(os.path.dirname(path))[:-len("_fuzz.dir")]] = f.read()
    return lines


def allowed_targets():
    rules = os.path.join(os.path.dirname(os.path.abspath(__file__)), "layers.txt")
    allowed, section = {}, None
    with open(rules) as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if line.startswith("["):
                section = line
            elif line and section == "[fuzz links]":
                allowed[line.partition(":")[0].strip()] = f"scripts/layers.txt:{number}"
    return allowed


def check(lines, allowed):
    problems = []
    if not lines:
        return ["no fuzz target found in the build tree (configure it first)"]
    for name, line in sorted(lines.items()):
        found = sorted({m.group(2).removesuffix(".so") for m in OS_LIBRARY.finditer(line)})
        if found and name not in allowed:
            problems.append(f"fuzz target {name} links the Linux side: {' '.join(found)}")
        if not found and name in allowed:
            problems.append(f"{allowed[name]}: {name} links no Linux side; drop it from [fuzz links]")
    for name, where in allowed.items():
        if name not in lines:
            problems.append(f"{where}: no fuzz target {name}")
    return problems


def main():
    args = sys.argv[1:]
    plant = bool(args) and args[0] == "--plant"
    if plant:
        args = args[1:]
    if len(args) != 1:
        print(__doc__)
        return 2
    build, allowed = args[0], allowed_targets()
    lines = link_lines(build)
    if plant:
        if check(lines, allowed):
            print("the build fails the check before anything is planted")
            return 1
        victim = next(n for n in sorted(lines) if n not in allowed)
        lines[victim] += " /usr/lib/x86_64-linux-gnu/libxcb.so"
        caught = [p for p in check(lines, allowed) if p.startswith(f"fuzz target {victim} ")]
        print("caught:" if caught else "went unnoticed: xcb planted in", *(caught or [victim]))
        return 0 if caught else 1
    problems = check(lines, allowed)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} fuzz link problem(s)")
        return 1
    print(f"{len(lines)} fuzz targets; only {', '.join(sorted(allowed)) or 'none'} link the Linux side")
    return 0


if __name__ == "__main__":
    sys.exit(main())
