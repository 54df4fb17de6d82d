#!/bin/sh
# Checks the built plug-in: ELF kind, soname, needed libraries, its one exported entry, hidden
# internals, and that every symbol it leaves unresolved is the host's, jsoncpp's or the standard
# run-time's.
# usage: check_library.sh LIBRARY PROCESSOR
set -eu
lib=$1
cpu=${2:-x86_64}
fail=0
say() { echo "check_library: $*"; }
bad() { say "FAIL: $*"; fail=1; }

header=$(readelf -h "$lib")
case $cpu in
  mipsel)
    echo "$header" | grep -q 'Class:.*ELF32' || bad "not ELF32"
    echo "$header" | grep -q "little endian" || bad "not little-endian"
    echo "$header" | grep -q 'Machine:.*MIPS' || bad "not MIPS" ;;
  x86_64)
    echo "$header" | grep -q 'Class:.*ELF64' || bad "not ELF64"
    echo "$header" | grep -q 'Machine:.*X86-64' || bad "not x86-64" ;;
esac

dyn=$(readelf -d "$lib")
echo "$dyn" | grep -q 'Library soname: \[hgm9420n.so\]' || bad "soname is not hgm9420n.so"
needed=$(echo "$dyn" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')
for n in $needed; do
  case $n in
    libstdc++.so.*|libm.so.*|libgcc_s.so.*|libc.so.*|ld.so.*|ld-linux*) ;;
    *) bad "needs $n" ;;
  esac
done
say "NEEDED: $(echo $needed)"

syms=$(readelf --dyn-syms -W "$lib" | awk 'NR>3 && $8 != "" {print $7, $5, $8}')
echo "$syms" | grep -q '^[0-9]* GLOBAL get_providers$' || bad "get_providers is not exported"
# Exactly one symbol is exported: what the library defines in its dynamic symbol table.
exported=$(echo "$syms" | awk '$1 != "UND" && $2 != "LOCAL" {print $3}' | sort -u)
[ "$exported" = "get_providers" ] || bad "exports other than get_providers: $(echo $exported | c++filt)"
say "exported: $(echo "$exported" | grep -c .) ($(echo $exported))"

# Demangled names of what the library defines and what it leaves to the process.
defined=$(echo "$syms" | awk '$1 != "UND" && $2 != "LOCAL" {print $3}' | sed 's/@.*//' | c++filt)
undefined=$(echo "$syms" | awk '$1 == "UND" {print $3}')

internal=$(echo "$defined" | grep -E 'HGM9420N|hgm9420n|UniDataDevice' | grep -v '^get_providers$' || true)
[ -z "$internal" ] || bad "internals exported: $internal"

host='^(VDeviceInterface|SMDVDevice|SMDSPDevice|SPModbus|Provider|SMDSPDeviceProvider)::|^get_ttime\(|^(typeinfo|vtable) for (VDeviceInterface|SMDVDevice|SMDSPDevice|SPModbus|Provider|SMDSPDeviceProvider)$|^Json::'
unexpected=$(echo "$undefined" | grep -v -E '@(GLIBC|GLIBCXX|CXXABI|GCC)_' \
  | grep -v -E '^(__gmon_start__|_ITM_deregisterTMCloneTable|_ITM_registerTMCloneTable|_Jv_RegisterClasses)$' \
  | c++filt | grep -v -E "$host" || true)
[ -z "$unexpected" ] || bad "unexpected undefined symbols:
$unexpected"
say "undefined host/jsoncpp symbols: $(echo "$undefined" | grep -v '@' | grep -c . || true)"

[ $fail -eq 0 ] && say "ok: $lib"
exit $fail
