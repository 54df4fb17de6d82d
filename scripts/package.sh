#!/usr/bin/env bash
# Makes the release package for the target, build-mipsel/hgm9420n-VERSION-mipsel.tar.gz: the
# stripped plug-in, the README, the alarm vocabulary and the record layout (made by the decoder
# built natively), and SHA256SUMS; then the Debian package of the tools for this machine,
# build-deb/hgm9420n_VERSION_ARCH.deb, built with Debian's hardening flags. Prints the two
# paths, one a line. Installs the Debian 12 packages it needs (as root).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
install_packages $RUN_PACKAGES $CROSS_PACKAGES
install_mipsel_packages libjsoncpp-dev:mipsel

echo "package.sh: the native decoder" >&2
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)" --target hgm9420n-decode >&2
echo "package.sh: the plug-in for mipsel" >&2
cmake --preset mipsel -DHGM9420N_DECODER="$PWD/build/bin/hgm9420n-decode" >/dev/null
cmake --build --preset mipsel -j "$(nproc)" --target release_files >&2
(cd build-mipsel && cpack --config CPackConfig.cmake >&2)
version=$(sed -n 's/^#define HGM9420N_VERSION "\(.*\)"/\1/p' build-mipsel/generated/hgm9420n_version.h)
echo "build-mipsel/hgm9420n-$version-mipsel.tar.gz"

echo "package.sh: the Debian package of the tools" >&2
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake --preset deb \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build --preset deb -j "$(nproc)" >&2
(cd build-deb && cpack --config CPackConfig.cmake >&2)
echo "build-deb/hgm9420n_${version}_$(dpkg --print-architecture).deb"
