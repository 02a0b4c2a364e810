#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The layers of docs/DEVELOPMENT.md, checked: no include points up them, nothing below
ui/qt/ includes Qt, and no library exports the repository's root as an include path (which
would let any file of the libraries linking it reach any header by its path).

Usage: check-layering.py [ROOT]. Prints each fault and exits 1 when there is one.
"""

import os
import re
import subprocess
import sys

# Which folders each layer's files may include from; "." is the dialog at the root. A folder
# not named here is refused until it is placed, so that a new library gets a place too.
MAY_INCLUDE = {
    "platform": {"platform"},
    "source": {"source", "platform"},
    "sim": {"sim", "platform"},
    "sim/program": {"sim/program", "sim", "source", "platform"},  # ups-sim itself
    ".": {".", "source", "platform"},
    # Runs the dialog with nobody at it (a fleet's check, the doctor) on the in-memory controls.
    "operations": {"operations", ".", "ui/memory", "source", "platform", "sim"},
    "res": {"res", "."},  # the dialog's templates, by the control numbers of its Resource.h
    "ui/memory": {"ui/memory", "platform", "res"},
    "ui/shared": {"ui/shared", ".", "source", "platform", "sim"},
    "cli": {"cli", "operations", "ui/shared", "ui/memory", ".", "source", "platform", "sim"},
    "tools": {"tools", "source", "platform"},
    "ui/qt": {"ui/qt", "operations", "ui/shared", "ui/memory", ".", "source", "platform", "sim", "res"},
}
# Qt is for the Qt face and its tests only.
MAY_INCLUDE_QT = {"ui/qt", "tests/qt"}
# Neither checked nor a home of headers the layers include.
UNLAYERED = ("tests", "bench", "fuzz", "build", "docs", "packaging", "samples", "scripts", "cmake", "run")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT_HEADER = re.compile(r"^Q[A-Z]\w*(\.h)?$|^Qt[A-Za-z]*/")


def layer_of(path):
    """The layer a file belongs to: its longest folder named in MAY_INCLUDE, "." for a file
    at the root; None for an unlayered folder, "?" for a folder no layer names."""
    folder = os.path.dirname(path)
    if not folder:
        return "."
    top = folder.split("/")[0]
    if top in UNLAYERED or top.startswith("build"):
        return None
    best = None
    for layer in MAY_INCLUDE:
        if layer != "." and (folder == layer or folder.startswith(layer + "/")):
            if best is None or len(layer) > len(best):
                best = layer
    return best or "?"


def source_files(root):
    listed = subprocess.run(
        ["git", "-C", root, "ls-files", "--cached", "--others", "--exclude-standard", "*.cpp", "*.h"],
        check=True, capture_output=True, text=True).stdout.split()
    return [f for f in listed if os.path.exists(os.path.join(root, f))]


def header_homes(files):
    """Header name -> the layers that hold a header of that name."""
    homes = {}
    for f in files:
        if f.endswith(".h"):
            layer = layer_of(f)
            if layer is not None:
                homes.setdefault(os.path.basename(f), set()).add(layer)
    return homes


def include_faults(root, files):
    homes = header_homes(files)
    faults = []
    for f in files:
        layer = layer_of(f)
        if f.startswith("tests/qt/"):
            continue
        if layer is None and not f.startswith("tests/"):
            continue
        if layer == "?":
            faults.append(f"{f}: its folder is in no layer of scripts/check-layering.py")
            continue
        with open(os.path.join(root, f), encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                name = match.group(2)
                where = f"{f}:{number}: {line.strip()}"
                if QT_HEADER.match(name) and (layer or "tests") not in MAY_INCLUDE_QT:
                    faults.append(f"{where}: Qt below ui/qt/")
                    continue
                if layer is None or match.group(1) != '"':
                    continue
                if "/" in name:
                    target = layer_of(os.path.normpath(name))
                    targets = {target} if target not in (None, "?") else set()
                else:
                    targets = homes.get(name, set())
                allowed = MAY_INCLUDE.get(layer, set())
                if targets and not targets & allowed:
                    faults.append(f"{where}: {layer}/ may not include from {', '.join(sorted(targets))}/")
    return faults


EXPORT = re.compile(r"target_include_directories\s*\(([^)]*)\)", re.S)
ROOT_DIRS = ("${PROJECT_SOURCE_DIR}", "${CMAKE_SOURCE_DIR}", "${korvan_SOURCE_DIR}")


def export_faults(root):
    """Libraries that give the root to whoever links them."""
    faults = []
    for folder, _, names in os.walk(root):
        relative = os.path.relpath(folder, root)
        parts = [] if relative == "." else relative.split(os.sep)
        if parts and (parts[0].startswith("build") or any(p.startswith(".") for p in parts)):
            continue
        if "CMakeLists.txt" not in names:
            continue
        path = os.path.join(folder, "CMakeLists.txt")
        with open(path, encoding="utf-8") as text:
            content = re.sub(r"#[^\n]*", "", text.read())
        for match in EXPORT.finditer(content):
            words = match.group(1).split()
            scope = None
            for word in words[1:]:
                if word in ("PUBLIC", "INTERFACE", "PRIVATE", "SYSTEM", "BEFORE", "AFTER"):
                    scope = word if word in ("PUBLIC", "INTERFACE", "PRIVATE") else scope
                    continue
                is_root = word.rstrip("/") in ROOT_DIRS or (
                    relative == "." and word.rstrip("/") == "${CMAKE_CURRENT_SOURCE_DIR}")
                if is_root and scope in ("PUBLIC", "INTERFACE"):
                    faults.append(f"{os.path.relpath(path, root)}: {words[0]} exports the repository's root "
                                  f"as an include path ({word})")
    return faults


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    faults = include_faults(root, source_files(root)) + export_faults(root)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
