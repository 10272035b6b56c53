#!/usr/bin/env python3
"""Fails when a source file includes a header of a higher layer, or of a library it
must not see. The layers, lowest first:

    platform < format < updater/base < updater/net < updater/install
             < updater/pipeline < updater/self < updater/ui < updater/app

A file may include headers of its own layer and of any lower one. The publisher sees
only format and platform. Only updater/ui includes Qt. Tests, benchmarks and fuzz
targets may include anything.

The libraries and executables that the CMake files below these folders declare follow
the same order: a target's sources span one or more layers, and it may link only
targets whose sources all lie below or in its lowest layer (so a library that mixes in
a higher layer's sources fails every lower one that links it).

    check_includes.py <source root>
"""
import pathlib
import re
import sys

LAYERS = ["platform", "format", "updater/base", "updater/net", "updater/install",
          "updater/pipeline", "updater/self", "updater/ui", "updater/app"]
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)


def layer_of(path):
    """The index of the layer that holds `path` (relative, '/'-separated), or None."""
    for index in reversed(range(len(LAYERS))):
        if path == LAYERS[index] or path.startswith(LAYERS[index] + "/"):
            return index
    return None


PROGRAM = ("platform", "format", "updater", "publisher")


def program_files(root, pattern):
    """The files matching `pattern` below the program's own folders. Only these are walked:
    the build folder beside them holds test folders that come and go while this runs."""
    for top in PROGRAM:
        yield from sorted((root / top).rglob(pattern))


def problems(root):
    found = []
    for source in program_files(root, "*"):
        if source.suffix not in (".h", ".cpp") or not source.is_file():
            continue
        rel = source.relative_to(root).as_posix()
        top = rel.split("/")[0]
        own = layer_of(rel)
        text = source.read_text(encoding="utf-8", errors="replace")
        for kind, header in INCLUDE.findall(text):
            line = text[:text.find(header)].count("\n") + 1
            where = f"{rel}:{line}: includes {header}"
            if kind == "<":
                if re.match(r"Q[A-Za-z]", header) and own != LAYERS.index("updater/ui"):
                    found.append(f"{where}: only updater/ui uses Qt")
                continue
            target = layer_of(header)
            if target is None:
                first = header.split("/")[0]
                if first == "tests" or (first == "publisher" and top != "publisher"):
                    found.append(f"{where}: not a library of this program")
                continue
            if top == "publisher":
                if target > LAYERS.index("format"):
                    found.append(f"{where}: the publisher sees only format and platform")
            elif target > own:
                found.append(f"{where}: {LAYERS[target]} is above {LAYERS[own]}")
    return found


TARGET = re.compile(r"\badd_(library|executable)\(\s*([A-Za-z0-9_:.-]+)([^)]*)\)", re.S)
LINKS = re.compile(r"\btarget_link_libraries\(\s*([A-Za-z0-9_:.-]+)([^)]*)\)", re.S)


def library_problems(root):
    """Links that point upwards, read from the CMake files of the program's folders."""
    layers = {}   # target -> (lowest, highest) layer of its sources
    aliases = {}  # alias -> target
    links = []    # (file, target, linked names)
    for cmake in program_files(root, "CMakeLists.txt"):
        rel_dir = cmake.parent.relative_to(root).as_posix()
        text = re.sub(r"#[^\n]*", "", cmake.read_text(encoding="utf-8", errors="replace"))
        for _, name, rest in TARGET.findall(text):
            words = rest.split()
            if words[:1] == ["ALIAS"]:
                aliases[name] = words[1]
                continue
            found = [layer_of(f"{rel_dir}/{w}") for w in words if w.endswith(".cpp") and "$" not in w]
            found = [f for f in found if f is not None] or [layer_of(rel_dir)]
            if None not in found:
                layers[name] = (min(found), max(found))
        for name, rest in LINKS.findall(text):
            links.append((cmake.relative_to(root).as_posix(), name, rest.split()))
    found = []
    for where, name, linked in links:
        if name not in layers:
            continue
        lowest = layers[name][0]
        for other in linked:
            other = aliases.get(other, other)
            if other not in layers or other == name:
                continue
            if layers[other][1] > lowest:
                found.append(f"{where}: {name} links {other}, whose {LAYERS[layers[other][1]]} sources are "
                             f"above {LAYERS[lowest]}")
    return found


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    found = problems(root) + library_problems(root)
    for line in found:
        print(line)
    print(f"include layers: {len(found)} problem(s)")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
