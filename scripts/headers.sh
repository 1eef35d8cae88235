#!/bin/sh
# Checks that every global and function a header under src/ declares is defined in the source
# file of the same base name, from the object files of a plain (not link-time optimised)
# build. The instruction handlers are the exception: cpu/handlers.h declares the whole family
# of instructions_*.cpp for the decode table.
#   scripts/headers.sh [BUILD_DIR]     (default: build-layers, configured and built here)
set -e
cd "$(dirname "$0")/.."
. scripts/plain_build.sh
python3 - "$dir" <<'PY'
import os, re, subprocess, sys
build = sys.argv[1]
defined = {}
for root, _, files in os.walk(build):
    if "/CMakeFiles/" not in root + "/" or "/src/" not in root + "/":
        continue
    for f in files:
        if not f.endswith(".cpp.o"):
            continue
        out = subprocess.run(["nm", "-C", "--defined-only", os.path.join(root, f)],
                             capture_output=True, text=True).stdout
        for line in out.splitlines():
            parts = line.split(" ", 2)
            if len(parts) == 3 and parts[1] in "TDBR":
                name = re.split(r"[(\[]", parts[2])[0].split("::")[-1]
                defined.setdefault(name, set()).add(f[:-len(".cpp.o")])
decl = re.compile(r"^(?:extern\s+[^;()]*?\b(\w+)\s*(?:\[[^\]]*\])?\s*;"
                  r"|[A-Za-z_][\w:<>,\s\*&]*?\b(\w+)\s*\([^;{]*\)\s*(?:const)?\s*;)", re.M)
bad = 0
checked = 0
for root, _, files in os.walk("src"):
    for f in sorted(files):
        if not f.endswith(".h") or f == "handlers.h":
            continue
        text = re.sub(r"//[^\n]*", "", open(os.path.join(root, f)).read())
        for m in decl.finditer(text):
            name = m.group(1) or m.group(2)
            owners = defined.get(name)
            if not owners:
                continue
            checked += 1
            if f[:-2] not in owners:
                bad += 1
                print(f"{root}/{f}: {name} is defined in {', '.join(sorted(o + '.cpp' for o in owners))}")
print(f"{checked} declarations checked, {bad} in a header named after another file")
sys.exit(1 if bad else 0)
PY
