# Installs the Debian packages the project needs, skipping what is installed. Sourced by test.sh
# and run.sh.
#   install_packages PKG...         native packages
#   install_mipsel_packages PKG...  packages of the mipsel architecture (libc6:mipsel first)

_missing() {
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

_apt_updated=0
_apt_update() {
  if [ "$_apt_updated" = 0 ]; then
    apt-get update -qq
    _apt_updated=1
  fi
}

_apt_install() {
  if [ "$(id -u)" != 0 ]; then
    echo "missing packages: $* (run as root to install them)" >&2
    exit 1
  fi
  _apt_update
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

install_packages() {
  missing=$(_missing "$@")
  [ -z "$missing" ] || _apt_install $missing
}

install_mipsel_packages() {
  if ! dpkg --print-foreign-architectures | grep -qx mipsel; then
    [ "$(id -u)" = 0 ] || { echo "the mipsel architecture is not enabled (run as root)" >&2; exit 1; }
    dpkg --add-architecture mipsel
    _apt_updated=0
  fi
  # The C library of the architecture goes in alone, before anything that depends on it.
  install_packages libc6:mipsel
  install_packages "$@"
}

# What building and running the plug-in and the tools need (run.sh).
RUN_PACKAGES="cmake make g++ pkg-config libboost-date-time-dev libjsoncpp-dev libcli11-dev libmodbus-dev
  libmosquitto-dev libcpp-httplib-dev libsystemd-dev"
# And what the tests, benchmarks and fuzzing need (test.sh).
NATIVE_PACKAGES="$RUN_PACKAGES binutils libgtest-dev libbenchmark-dev valgrind clang libclang-rt-14-dev
  chromium fonts-wqy-microhei mosquitto prometheus lintian systemd"
CROSS_PACKAGES="g++-mipsel-linux-gnu qemu-user"
MIPSEL_PACKAGES="libjsoncpp-dev:mipsel libgtest-dev:mipsel"
