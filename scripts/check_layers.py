#!/usr/bin/env python3
"""The folders' includes, drawn from the code, against the layer order.

Each folder includes only folders below it; no two folders include each other
through any chain; only programs include the simulator (sim/): main.cpp, the
tests and benchmarks, and the sim_* glue beside a program's main.cpp: headers only they include,
and sources in libraries of sim_* files only programs link. With --build DIR
(a configured build tree) it also checks that every library links, directly or
through what it links, the target of each folder its code includes, and the
glue rule for libraries. Test folders are left out. Exit status 1 on any
finding.

  scripts/check_layers.py [--root DIR] [--build DIR] [--table]

--table prints the folder-include table: each folder with the folders it
includes and how many lines do so ("programs only": all of them in main.cpp
files, sim_* glue or headers only programs include).
"""

import argparse
import os
import re
import sys
from collections import defaultdict

# Bottom to top. A folder not listed belongs to the nearest listed parent;
# folders under tools/ share the bottom layer. The simulator answers the
# link's protocol and registers the link's "SIM" port, so it sits above the
# link; the Qt implementations of the seams (platform) are built into the IDE's
# and the external debugger's windows, which sit above them; the IDE's
# "C compiler Run..." dialog works on the external debugger's model.
LAYERS = [
    "tools/*",
    "driver",
    "ide/link",
    "sim",
    "ide/prompts",
    "ide/workspace",
    "ide/lang",
    "ide/debuginfo",
    "ide/signals",
    "ide/session",
    "ide/views",
    "ide/build",
    "ide/project_windows",
    "ide/programming",
    "ide/firmware",
    "ide/jsonrpc",
    "ide/korrun",
    "ide/korls",
    "ide/korprog",
    "platform",
    "extdebug",
    "ide/control",
]
CODE_DIRS = ["tools", "driver", "sim", "ide", "extdebug", "platform"]
SOURCE_EXT = (".h", ".hpp", ".cpp", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(path):
    """The listed folder a file belongs to (the longest match), or None."""
    if path.startswith("tools/"):
        return "tools/" + path.split("/")[1]
    best = None
    for layer in LAYERS:
        if layer != "tools/*" and (path.startswith(layer + "/")) and (best is None or len(layer) > len(best)):
            best = layer
    return best


def rank(layer):
    return LAYERS.index("tools/*") if layer.startswith("tools/") else LAYERS.index(layer)


def is_test(path):
    parts = path.split("/")
    return "tests" in parts or "testing" in parts or "fuzz" in parts


def code_files(root):
    for top in CODE_DIRS:
        for d, _, files in os.walk(os.path.join(root, top)):
            for f in files:
                if f.endswith(SOURCE_EXT):
                    rel = os.path.relpath(os.path.join(d, f), root)
                    yield rel


def includes_of(root, rel):
    out = []
    with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as fh:
        for line in fh:
            m = INCLUDE.match(line)
            if m and "/" in m.group(1):
                out.append(m.group(1))
    return out


def program_files(root, includes):
    """main.cpp files, tests, and the headers only such files include."""
    includers = defaultdict(set)
    for f, incs in includes.items():
        for h in incs:
            includers[h].add(f)
    program = {f for f in includes if os.path.basename(f) == "main.cpp" or is_test(f)}
    changed = True
    while changed:
        changed = False
        for f in includes:
            if f in program or not f.endswith((".h", ".hpp")):
                continue
            users = includers.get(f)
            if users and users <= program:
                program.add(f)
                changed = True
    return program


def find_cycles(edges):
    """Strongly connected folder groups of more than one folder."""
    index, low, stack, on, out = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in edges.get(v, ()):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                out.append(sorted(group))

    for v in sorted(edges):
        if v not in index:
            visit(v)
    return out


def check_layers(root, table):
    files = [f for f in code_files(root)]
    includes = {f: includes_of(root, f) for f in files}
    program = program_files(root, includes)
    # The folders of programs: where a main.cpp is.
    program_dirs = {os.path.dirname(f) for f in files if os.path.basename(f) == "main.cpp" and not is_test(f)}
    findings = []
    counts = defaultdict(lambda: defaultdict(int))
    program_counts = defaultdict(lambda: defaultdict(int))  # of them, from programs and their glue
    for f in sorted(files):
        if is_test(f):
            continue
        src = layer_of(f)
        if src is None:
            continue
        for h in includes[f]:
            dst = layer_of(h)
            if dst is None or dst == src:
                continue
            counts[src][dst] += 1
            if f in program or (os.path.basename(f).startswith("sim_") and f.endswith(".cpp")):
                program_counts[src][dst] += 1
            if dst == "sim" and src != "sim":
                name = os.path.basename(f)
                if not name.startswith(("main.", "sim_")) or os.path.dirname(f) not in program_dirs:
                    findings.append(f"{f}: includes {h}; only programs and their sim_* glue include the simulator")
                elif f not in program and not name.endswith(".cpp"):
                    findings.append(f"{f}: includes {h}, but libraries include it too")
            elif rank(dst) > rank(src):
                findings.append(f"{f}: includes {h}, a layer above {src}")
    edges = {src: set(dsts) for src, dsts in counts.items()}
    for group in find_cycles(edges):
        findings.append("folder cycle: " + " <-> ".join(group))
    if table:
        print("folder -> folders it includes (lines)")
        for src in sorted(counts, key=lambda l: (rank(l), l)):
            row = ", ".join(
                f"{d} ({n}{', programs only' if program_counts[src][d] == n else ''})"
                for d, n in sorted(counts[src].items(), key=lambda kv: (rank(kv[0]), kv[0])))
            print(f"{src}: {row}")
    return findings


LIBRARY_TYPES = ("STATIC_LIBRARY", "SHARED_LIBRARY", "INTERFACE_LIBRARY", "OBJECT_LIBRARY", "MODULE_LIBRARY")
GENEX = re.compile(r"^\$<(?:LINK_ONLY|BUILD_INTERFACE):(.*)>$")


def load_targets(build, root):
    """Each target of layer_targets.txt (written at configure time): its type,
    folder (relative), sources (relative) and the project targets it links."""
    path = os.path.join(build, "layer_targets.txt")
    if not os.path.isfile(path):
        return None
    raw = []
    with open(path, encoding="utf-8") as fh:
        for line in fh:
            parts = line.rstrip("\n").split("\t")
            if len(parts) == 5:
                raw.append(parts)
    names = {p[0] for p in raw}
    targets = {}
    for name, kind, folder, sources, links in raw:
        folder = os.path.relpath(os.path.realpath(folder), root)
        files = []
        for src in filter(None, sources.split("|")):
            if src.startswith("$<"):
                continue
            full = src if os.path.isabs(src) else os.path.join(root, folder, src)
            files.append(os.path.relpath(os.path.realpath(full), root))
        linked = set()
        for link in filter(None, links.split("|")):
            m = GENEX.match(link)
            if m:
                link = m.group(1)
            if link in names:
                linked.add(link)
        targets[name] = {"type": kind, "folder": folder, "sources": files, "links": linked}
    return targets


def check_cmake(root, build):
    """Every library links the target of each folder its code includes; only
    programs and sim_* glue link the simulator."""
    targets = load_targets(build, root)
    if targets is None:
        return [f"{build}: no layer_targets.txt (configure the tree again)"]
    libraries = {n for n, t in targets.items() if t["type"] in LIBRARY_TYPES}
    owner = defaultdict(set)  # file -> the libraries built from it
    folder_libs = defaultdict(set)
    for n in libraries:
        folder_libs[targets[n]["folder"]].add(n)
        for f in targets[n]["sources"]:
            owner[f].add(n)

    def closure(name):
        seen, todo = set(), [name]
        while todo:
            for d in targets[todo.pop()]["links"]:
                if d not in seen:
                    seen.add(d)
                    todo.append(d)
        return seen

    def owners(header):
        for cand in (header, os.path.splitext(header)[0] + ".cpp"):
            if cand in owner:
                return owner[cand]
        d = os.path.dirname(header)
        while d:
            if d in folder_libs:
                return folder_libs[d]
            d = os.path.dirname(d)
        return set()

    findings = []
    sim_libs = {n for n in libraries if targets[n]["folder"] == "sim"}
    glue = set()
    for n in sorted(libraries - sim_libs):
        if not (targets[n]["links"] & sim_libs):
            continue
        if all(os.path.basename(f).startswith("sim_") for f in targets[n]["sources"]):
            glue.add(n)
        else:
            findings.append(f"{n}: a library that links the simulator; only programs and sim_* glue do")
    for n in sorted(libraries):
        if targets[n]["links"] & glue:
            findings.append(f"{n}: links the simulator's glue {', '.join(sorted(targets[n]['links'] & glue))}; only programs do")

    for n in sorted(libraries):
        linked = closure(n) | {n}
        files = [f for f in targets[n]["sources"]
                 if f.endswith(SOURCE_EXT) and not is_test(f) and os.path.isfile(os.path.join(root, f))]
        # The library's own headers come along with its sources.
        for f in list(files):
            h = os.path.splitext(f)[0] + ".h"
            if h not in files and os.path.isfile(os.path.join(root, h)):
                files.append(h)
        missing = {}
        for f in files:
            for h in includes_of(root, f):
                if layer_of(h) is None or not os.path.isfile(os.path.join(root, h)):
                    continue
                own = owners(h)
                if own and not (own & linked):
                    missing.setdefault(" or ".join(sorted(own)), (f, h))
        for need, (f, h) in sorted(missing.items()):
            findings.append(f"{n}: {f} includes {h}, but {n} does not link {need}")
    return findings


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    ap.add_argument("--build", help="a configured build tree: check the libraries' links too")
    ap.add_argument("--table", action="store_true", help="print the folder-include table")
    args = ap.parse_args()
    root = os.path.realpath(args.root)
    findings = check_layers(root, args.table)
    if args.build:
        findings += check_cmake(root, args.build)
    for f in findings:
        print(f)
    if findings:
        print(f"{len(findings)} finding(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
