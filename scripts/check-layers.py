#!/usr/bin/env python3
"""Checks every `#include "folder/..."` of the source folders against the
layer table of README.md (the block between the `layers:begin` and
`layers:end` markers of its Architecture section).

A file may include headers of its own folder and of any folder in its own or
a lower layer; a higher folder's header only when it is a hub header or the
include is listed among the exceptions. Prints file:line of every include
the table does not allow, and every listed exception the code no longer
has (so the list never outlives the inversions that end it). Exits 1 on
either.

  scripts/check-layers.py           check (run by scripts/test.sh)
  scripts/check-layers.py --count   also print the folder-to-folder edges
"""
import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
README = os.path.join(ROOT, "README.md")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
FOLDER = re.compile(r"`([a-z_]+)/`")


def fail_table(message):
    sys.exit(f"README.md layer table: {message}")


def read_table():
    """(layer of each folder, hub headers, exceptions {(file, header): line})."""
    with open(README, encoding="latin-1") as f:
        lines = f.read().split("\n")
    try:
        begin = next(i for i, l in enumerate(lines) if "layers:begin" in l)
        end = next(i for i, l in enumerate(lines) if "layers:end" in l)
    except StopIteration:
        fail_table("markers layers:begin / layers:end not found")
    layers, hubs, exceptions = {}, set(), {}
    in_exceptions = False
    for n in range(begin + 1, end):
        line = lines[n].strip()
        if line.startswith("```"):
            in_exceptions = not in_exceptions
            continue
        if in_exceptions:
            if not line or line.startswith("#"):
                continue
            file, _, headers = line.partition(":")
            if not headers.strip():
                fail_table(f"line {n + 1}: an exception is 'file: header...'")
            for header in headers.split():
                exceptions[(file.strip(), header)] = n + 1
            continue
        cells = [c.strip() for c in line.strip("|").split("|")] if line.startswith("|") else []
        if len(cells) >= 2 and cells[0].isdigit():
            for folder in FOLDER.findall(cells[1]):
                if folder in layers:
                    fail_table(f"line {n + 1}: {folder}/ is in two layers")
                layers[folder] = int(cells[0])
        elif line.startswith("- Hub headers:"):
            hubs.update(re.findall(r"`([a-z_]+/[^`]+\.h)`", line))
    if not layers:
        fail_table("no layer rows")
    return layers, hubs, exceptions


def includes(layers):
    """Every quoted include naming a folder: (file, line, folder, header)."""
    for folder in sorted(layers):
        for dirpath, dirnames, filenames in os.walk(os.path.join(ROOT, folder)):
            dirnames.sort()
            for name in sorted(filenames):
                if not name.endswith((".cpp", ".h", ".c")):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, ROOT)
                with open(path, encoding="latin-1") as f:
                    for number, text in enumerate(f, 1):
                        m = INCLUDE.match(text)
                        if m and "/" in m.group(1):
                            header = m.group(1)
                            yield rel, number, folder, header


def main():
    layers, hubs, exceptions = read_table()
    for hub in hubs:
        if not os.path.isfile(os.path.join(ROOT, hub)):
            fail_table(f"hub header {hub} does not exist")
    faults = 0
    used = set()
    edges = {}
    for rel, number, folder, header in includes(layers):
        target = header.split("/", 1)[0]
        if target == folder:
            continue
        upward = target not in layers or layers[target] > layers[folder]
        edges.setdefault((folder, target), [0, 0])[0 if not upward or header in hubs else 1] += 1
        if not upward or header in hubs:
            continue
        if (rel, header) in exceptions:
            used.add((rel, header))
            continue
        where = f"{target}/ is not a folder of the table" if target not in layers else \
            f"{folder}/ (layer {layers[folder]}) includes {target}/ (layer {layers[target]})"
        print(f"{rel}:{number}: #include \"{header}\": {where}")
        faults += 1
    for (rel, header), line in sorted(exceptions.items()):
        if (rel, header) not in used:
            print(f"README.md:{line}: exception {rel}: {header} is no longer in the code; remove it")
            faults += 1
    if "--count" in sys.argv:
        pairs = len(edges)
        up = sorted(k for k, v in edges.items() if v[1])
        hub_only = sorted(k for k, v in edges.items()
                          if not v[1] and (k[1] not in layers or layers[k[1]] > layers[k[0]]))
        print(f"folder-to-folder edges: {pairs}; upward outside the hub headers: {len(up)}; "
              f"upward through the hub headers alone: {len(hub_only)}")
        for a, b in up:
            print(f"  {a} -> {b}: {edges[(a, b)][1]} include(s)")
        print(f"exceptions listed: {len(exceptions)}")
    if faults:
        print(f"layer check: {faults} fault(s); the table is in README.md (Architecture)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
