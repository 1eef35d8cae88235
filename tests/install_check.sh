#!/bin/sh
# Installs a build into a scratch DESTDIR and checks what arrives there: the programs, the
# manual page (it renders without a warning and names every configuration key), the desktop
# entry (desktop-file-validate passes) with its icon, and the sample configuration (zk reads
# it without a message, and it names every key).
# Usage: install_check.sh BUILD_DIR
set -u
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
failed=0
passed=0
check() {
    if [ "$1" = 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $2"; fi
}

DESTDIR="$stage" cmake --install "$build" --prefix /usr >"$stage/install.log" 2>&1
check $? "cmake --install ($(cat "$stage/install.log"))"
echo "installed:"
(cd "$stage" && find . -type f ! -name install.log | sort)

root="$stage/usr"
for f in bin/zk bin/zk-mkimage share/man/man1/zk.1 share/applications/zk.desktop \
         share/icons/hicolor/scalable/apps/zk.svg share/doc/zk/kavorc.sample; do
    [ -f "$root/$f" ]
    check $? "$f is installed"
done
[ -x "$root/bin/zk" ]
check $? "bin/zk is executable"

"$root/bin/zk" --version | grep -q '^zk 0\.50'
check $? "the installed zk runs"

page="$root/share/man/man1/zk.1"
MANWIDTH=80 MANPAGER=cat man -l "$page" >"$stage/page.txt" 2>"$stage/page.err"
check $? "man -l renders the page"
[ ! -s "$stage/page.err" ]
check $? "man -l says nothing on standard error: $(cat "$stage/page.err")"
grep -q '^NAME' "$stage/page.txt" && grep -q -- '--dump-config' "$stage/page.txt" && grep -q 'EXIT STATUS' "$stage/page.txt"
check $? "the page has its sections"
groff -man -Tutf8 -ww -z "$page" 2>"$stage/groff.err"
[ ! -s "$stage/groff.err" ]
check $? "groff finds nothing wrong: $(cat "$stage/groff.err")"

desktop-file-validate "$root/share/applications/zk.desktop" >"$stage/desktop.out" 2>&1
check $? "desktop-file-validate: $(cat "$stage/desktop.out")"
[ ! -s "$stage/desktop.out" ]
check $? "desktop-file-validate has no hints: $(cat "$stage/desktop.out")"
grep -q '^Icon=zk$' "$root/share/applications/zk.desktop"
check $? "the desktop entry names the installed icon"

sample="$root/share/doc/zk/kavorc.sample"
HOME="$stage" KAVO_CFG="$sample" "$root/bin/zk" --dump-config >"$stage/dump.txt" 2>"$stage/dump.err"
check $? "zk reads the sample configuration"
[ ! -s "$stage/dump.err" ]
check $? "the sample configuration reads without a message: $(cat "$stage/dump.err")"
keys=$(sed -n 's/^\(# built in: \)\{0,1\}\([A-Z_0-9]*\) =.*/\2/p' "$stage/dump.txt" | sort -u)
[ -n "$keys" ]
check $? "zk --dump-config lists the keys"
for k in $keys ROMIM; do
    grep -q "^$k\b\|^# $k\b" "$sample"
    check $? "the sample configuration shows $k"
    grep -q "$k" "$stage/page.txt"
    check $? "the manual page explains $k"
done

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
