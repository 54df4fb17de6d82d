#!/usr/bin/env bash
# Builds the plug-in and the tools (installing the Debian 12 packages they need, as root) and runs
# the bench host against the simulated controller with the sample registers: live measurements
# and the alarms present, once a second, until Ctrl-C.
# Arguments go to hgm9420n-host (build/bin/hgm9420n-host --help) and relative paths in them are
# taken from the caller's folder, e.g.
#   ./run.sh --cycles 3 --interval 0 --history /tmp/history.bin
#   ./run.sh --registers my-registers.json        (instead of the sample)
#   ./run.sh --port /dev/ttyUSB0 --baud 9600      (a real controller)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/scripts/deps.sh"
install_packages $RUN_PACKAGES

if [ ! -x "$here/build/bin/hgm9420n-host" ]; then
  echo "run.sh: building the plug-in and the tools into $here/build (the first time takes about a minute)" >&2
fi
(
  cd "$here"
  cmake --preset native >/dev/null
  cmake --build --preset native -j "$(nproc)" --target hgm9420n hgm9420n-host hgm9420n-decode \
    hgm9420n-sim
) >&2

# The sample registers, unless the caller chose the controller's registers or a real line.
sample=("--registers" "$here/tools/host/sample-registers.json")
for arg in "$@"; do
  case "$arg" in
    --registers | --registers=* | --port | --port=* | --tcp | --tcp=* | --help | -h | --version)
      sample=()
      ;;
  esac
done
exec "$here/build/bin/hgm9420n-host" "${sample[@]}" "$@"
