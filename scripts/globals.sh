#!/bin/sh
# Counts the mutable globals that headers under src/ declare extern: declarations (one
# `extern` statement each) and the names they declare, per folder. Constants (`extern const`,
# where the object itself is const), functions and `extern "C"` blocks are left out; a
# pointer to const (`extern const char* p`) is mutable and counts.
#   scripts/globals.sh [-l]      (-l also lists every declaration)
cd "$(dirname "$0")/.."
python3 - "$@" <<'PY'
import os, re, sys
from collections import Counter
decls, names = Counter(), Counter()
listing = "-l" in sys.argv
for root, _, files in sorted(os.walk("src")):
    for f in sorted(files):
        if not f.endswith(".h"):
            continue
        path = os.path.join(root, f)
        text = re.sub(r"//[^\n]*|/\*.*?\*/", "", open(path).read(), flags=re.S)
        for m in re.finditer(r"\bextern\s+(?!\"C\")([^;{]*);", text):
            d = " ".join(m.group(1).split())
            top = re.sub(r"\[[^\]]*\]|<[^<>]*>", "", d)
            if re.search(r"\)\s*(noexcept)?\s*$", top) and "(*" not in top:
                continue  # a function
            first = top.split(",")[0]
            if re.match(r"(constexpr\b|const\b(?!.*\*))", first) or re.search(r"\*\s*const\s+\w+$|\(\*\s*const\b", first):
                continue  # the object itself is constant
            folder = root.split("/")[1]
            decls[folder] += 1
            names[folder] += len(top.split(","))
            if listing:
                print(f"{path}: extern {d};")
for folder in sorted(decls):
    print(f"{folder:10s} {decls[folder]:4d} declarations {names[folder]:4d} names")
total_d, total_n = sum(decls.values()), sum(names.values())
out_d = total_d - decls.get("cpu", 0)
out_n = total_n - names.get("cpu", 0)
print(f"{'all':10s} {total_d:4d} declarations {total_n:4d} names")
print(f"{'not cpu':10s} {out_d:4d} declarations {out_n:4d} names")
PY
