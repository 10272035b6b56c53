#!/usr/bin/env python3
"""Fails when a source file includes a header of a higher layer, or of a library it
must not see. The layers, lowest first:

    platform < format < updater/base < updater/net < updater/install
             < updater/pipeline < updater/self < updater/ui < updater/app

A file may include headers of its own layer and of any lower one. The publisher sees
only format and platform. Only updater/ui includes Qt. Tests, benchmarks and fuzz
targets may include anything.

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


def problems(root):
    found = []
    for source in sorted(root.rglob("*")):
        if source.suffix not in (".h", ".cpp") or not source.is_file():
            continue
        rel = source.relative_to(root).as_posix()
        top = rel.split("/")[0]
        if top not in ("platform", "format", "updater", "publisher"):
            continue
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


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    found = problems(root)
    for line in found:
        print(line)
    print(f"include layers: {len(found)} problem(s)")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
