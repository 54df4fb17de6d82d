#!/usr/bin/env bash
# Installs what the project needs (Debian 12, as root), builds it and runs every test suite.
# Exits non-zero when any stage fails.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh

install_packages $NATIVE_PACKAGES
install_packages $CROSS_PACKAGES
install_mipsel_packages $MIPSEL_PACKAGES

jobs=$(nproc)
stage() {
  local preset=$1 start=$SECONDS
  echo "=== $preset: configure, build, test"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
  echo "=== $preset: passed in $((SECONDS - start)) s"
}

stage native
stage sanitize
# ThreadSanitizer: the plug-in's tests, among them 32 devices on 8 threads.
stage tsan
# libFuzzer under ASan+UBSan, about a minute per target (fuzz/run.sh SECONDS for longer).
start=$SECONDS
fuzz/run.sh 60
echo "=== fuzz: passed in $((SECONDS - start)) s"
# The target: 32-bit little-endian MIPS, every test under qemu-mipsel. qemu raises SIGBUS on an
# unaligned 32-bit load, as the target's core may.
stage mipsel
# The release package from the target's build, and what it holds; the Debian package of the
# tools, lintian's findings, and the host installed from it.
start=$SECONDS
packages=$(scripts/package.sh 2>build-mipsel/package.log) || { cat build-mipsel/package.log; exit 1; }
package=$(sed -n 1p <<<"$packages")
deb=$(sed -n 2p <<<"$packages")
version=$(sed -n 's/^#define HGM9420N_VERSION "\(.*\)"/\1/p' build-mipsel/generated/hgm9420n_version.h)
tests/provider/check_package.sh "$package" "$version"
tests/tools/check_deb.sh "$deb"
echo "=== package: $package and $deb passed in $((SECONDS - start)) s"
