#!/usr/bin/env python3
"""Checks the source folders' layering: a folder includes headers only of folders below it.

Each folder of the product's C++ code belongs to one layer; a file may include headers of its
own folder and of folders in lower layers, never of its own layer's other folders nor of a
higher layer, so no folder depends on one above it and no two depend on each other. Includes
are resolved as the build resolves them: beside the including file, through the public
`include/` folders, and through the platform folder a GUI module shares. A source file below
these folders that is in no layer fails the check too, so a new folder gets its place here when
it is made. Tests, benchmarks and samples may use any folder.

Usage: check_layers.py <source root>. Prints each offending include; exits 1 if there is any.
"""
import os
import re
import sys

# Lowest first.
LAYERS = [
    ["base"],
    ["access", "update"],
    ["config"],
    ["host/include"],
    ["host/src", "host/linux", "host/windows"],
    ["host/linux/gui", "host/windows/webview2"],
    ["shell", "tools"],
]
SOURCE_ENDINGS = (".cpp", ".hpp", ".h", ".def")
# Public headers are included by their path below these folders' include/.
PUBLIC = ["base", "access", "update", "config", "host"]
# A GUI module also includes headers of the platform folder above it by name.
SHARED_WITH = {"host/linux/gui": "host/linux", "host/windows/webview2": "host/windows"}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def folder_of(path):
    """The layered folder a file belongs to: the deepest listed folder holding it."""
    best = None
    for layer in LAYERS:
        for folder in layer:
            if path.startswith(folder + "/") and (best is None or len(folder) > len(best)):
                best = folder
    return best


def rank(folder):
    return next(i for i, layer in enumerate(LAYERS) if folder in layer)


def resolve(path, included, known):
    here = os.path.dirname(path)
    candidates = [os.path.normpath(os.path.join(here, included))]
    candidates += [f"{top}/include/{included}" for top in PUBLIC]
    shared = SHARED_WITH.get(folder_of(path) or "")
    if shared:
        candidates.append(f"{shared}/{included}")
    return next((c for c in candidates if c in known), None)


def main(root):
    sources = []
    for top in sorted({folder.split("/")[0] for layer in LAYERS for folder in layer}):
        for here, _, names in os.walk(os.path.join(root, top)):
            sources += [os.path.relpath(os.path.join(here, name), root) for name in names
                        if name.endswith(SOURCE_ENDINGS)]
    sources.sort()
    known = set(sources)
    problems = []
    for path in sources:
        folder = folder_of(path)
        if folder is None:
            problems.append(f"{path}: its folder has no layer (add it to LAYERS)")
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for included in INCLUDE.findall(text):
            target = resolve(path, included, known)
            if target is None:
                continue  # a generated header or one of a library
            other = folder_of(target)
            if other is None or other == folder:
                continue
            if rank(other) >= rank(folder):
                where = "above" if rank(other) > rank(folder) else "beside"
                problems.append(f'{path}: includes "{included}" of {other}, a folder {where} '
                                f"{folder}")
    for line in problems:
        print(line)
    print(f"{len(sources)} files checked, {len(problems)} includes out of layer")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
