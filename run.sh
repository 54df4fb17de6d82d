#!/usr/bin/env bash
# Installs what the bench host needs (Debian 12, as root), builds it and runs it against the
# simulated controller: live measurements and the alarms present, once a second, until Ctrl-C.
# Arguments are passed to hgm9420n-host (see build/bin/hgm9420n-host --help), e.g.
#   ./run.sh --cycles 3 --trace -
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh

install_packages $NATIVE_PACKAGES
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)" --target hgm9420n hgm9420n-host >/dev/null
exec build/bin/hgm9420n-host --registers tools/host/sample-registers.json "$@"
