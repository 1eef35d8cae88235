#!/bin/sh
# Lists which layer's object files use symbols defined in which other layer, from a plain
# (not link-time optimised) build, and fails when an edge runs upward or sideways.
#   scripts/layers.sh [BUILD_DIR]     (default: build-layers, configured and built here)
set -e
cd "$(dirname "$0")/.."
. scripts/plain_build.sh
python3 - "$dir" <<'PY'
import os, subprocess, sys
from collections import defaultdict
# Each folder is a layer; a layer may use only the layers of a lower rank.
rank = {"cpu": 0, "host": 1, "hw": 2, "qdos": 3, "drivers": 4,
        "media": 5, "hostdir": 5, "x11": 5, "devices": 5, "program": 6}
build = sys.argv[1]
objs = defaultdict(list)
for root, _, files in os.walk(build):
    if "/CMakeFiles/" not in root + "/" or "/src/" not in root + "/":
        continue
    layer = (root + "/").split("/src/", 1)[1].split("/")[0]
    if layer in rank:
        objs[layer] += [os.path.join(root, f) for f in files if f.endswith(".o")]
def nm(args, files):
    out = subprocess.run(["nm", "-P"] + args + files, capture_output=True, text=True).stdout
    return [l.split()[0:2] for l in out.splitlines() if l and not l.endswith(":")]
owner = {}
for layer, files in objs.items():
    for sym, kind in nm(["--defined-only"], files):
        if kind in "TtDdBbRrVvWwu" and kind not in "tdbr":
            owner.setdefault(sym, layer)
edges = defaultdict(set)
for layer, files in objs.items():
    for sym, _ in nm(["-u"], files):
        o = owner.get(sym)
        if o and o != layer:
            edges[(layer, o)].add(sym)
bad = 0
for (a, b), syms in sorted(edges.items()):
    ok = rank[b] < rank[a]
    bad += not ok
    print(f"{a:8s} -> {b:8s} {'ok' if ok else 'UPWARD/SIDEWAYS'}  ({len(syms)} symbols)")
    if not ok:
        for s in sorted(syms)[:8]:
            print("      ", subprocess.run(["c++filt", s], capture_output=True, text=True).stdout.strip())
# Headers too: a file includes nothing of its own layer's rank or above but its own folder.
import re
for root, _, files in os.walk("src"):
    parts = root.split("/")
    if len(parts) < 2 or parts[1] not in rank:
        continue
    for f in files:
        for m in re.finditer(r'#include "([a-z0-9_]+)/', open(os.path.join(root, f)).read()):
            other = m.group(1)
            if other != parts[1] and other in rank and rank[other] >= rank[parts[1]]:
                bad += 1
                print(f"{os.path.join(root, f)} includes {other}/  UPWARD/SIDEWAYS")
print(f"{len(edges)} edges, {bad} against the layers")
sys.exit(1 if bad else 0)
PY
