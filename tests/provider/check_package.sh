#!/bin/sh
# Checks the release package: its files, their checksums, the library it ships (stripped, for
# 32-bit little-endian MIPS, exporting get_providers alone, carrying its version) and the files
# made from the plug-in's tables. Prints the file list with sizes.
# usage: check_package.sh PACKAGE.tar.gz VERSION
set -eu
pkg=$1
version=$2
fail=0
say() { echo "check_package: $*"; }
bad() { say "FAIL: $*"; fail=1; }
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tar -xzf "$pkg" -C "$work"
top="hgm9420n-$version-mipsel"
[ -d "$work/$top" ] || { say "FAIL: no folder $top in $pkg"; exit 1; }
files=$(cd "$work/$top" && ls -A | sort | tr '\n' ' ')
[ "$files" = "README.md SHA256SUMS alarm-vocabulary.csv hgm9420n.so record-layout.md " ] \
  || bad "files: $files"
(cd "$work/$top" && sha256sum -c --quiet SHA256SUMS) || bad "checksums do not match"
lib="$work/$top/hgm9420n.so"
readelf -S "$lib" | grep -q '\.symtab' && bad "the library is not stripped"
"$here/check_library.sh" "$lib" mipsel >/dev/null || bad "library check: $("$here/check_library.sh" "$lib" mipsel | grep FAIL)"
strings "$lib" | grep -qx "hgm9420n $version" || bad "the library does not carry \"hgm9420n $version\""
head -n 1 "$work/$top/alarm-vocabulary.csv" | grep -q '^row,signal,register,bit,test,identifier,code,text,second_text$' \
  || bad "alarm-vocabulary.csv has no header"
[ "$(wc -l < "$work/$top/alarm-vocabulary.csv")" -eq 277 ] || bad "alarm-vocabulary.csv: not 276 rows"
grep -q '^| 504 | 7 | `time_stamp`' "$work/$top/record-layout.md" || bad "record-layout.md: no time stamp row"
(cd "$work/$top" && for f in *; do printf 'check_package: %8d  %s\n' "$(stat -c %s "$f")" "$f"; done)
[ $fail -eq 0 ] && say "ok: $pkg"
exit $fail
