#!/usr/bin/env bash
# Checks the Debian package of the tools: lintian reports no error and no warning; it holds the
# three tools, the plug-in, the unit, the sample site as a configuration file, the man pages, the
# copyright and the changelog; its dependencies were computed; and the host installed from it
# runs: it finds its plug-in, accepts the sample site, polls the simulated controller, and its
# unit's exposure is 2.0 or lower.
# Usage: check_deb.sh PACKAGE.deb
set -euo pipefail
deb=$1
fail() { echo "check_deb.sh: $deb: $*" >&2; exit 1; }

findings=$(lintian --no-tag-display-limit "$deb" 2>/dev/null | grep -E '^[EW]: ' || true)
[ -z "$findings" ] || fail "lintian: $findings"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/hgm9420n-host ./usr/bin/hgm9420n-decode ./usr/bin/hgm9420n-sim \
  ./usr/lib/hgm9420n/plugins/hgm9420n.so ./usr/lib/systemd/system/hgm9420n-host.service \
  ./etc/hgm9420n/site.json ./usr/share/man/man1/hgm9420n-host.1.gz \
  ./usr/share/man/man1/hgm9420n-decode.1.gz ./usr/share/man/man1/hgm9420n-sim.1.gz \
  ./usr/share/doc/hgm9420n/copyright ./usr/share/doc/hgm9420n/changelog.gz; do
  grep -qx "$path" <<<"$contents" || fail "does not hold $path"
done
dpkg-deb -I "$deb" conffiles | grep -qx /etc/hgm9420n/site.json || fail "site.json is no conffile"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libjsoncpp25 libmodbus5 libmosquitto1 libsystemd0; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
host=$root/usr/bin/hgm9420n-host
"$host" --version | grep -q "plug-in $root/usr/bin/../lib/hgm9420n/plugins/hgm9420n.so: hgm9420n " \
  || fail "the installed host does not find its plug-in"
"$host" --check-config "$root/etc/hgm9420n/site.json" 2>/dev/null || fail "the sample site is refused"
cycles=$("$host" --cycles 2 --interval 0 --output json 2>/dev/null | grep -c '"status":"completed"')
[ "$cycles" = 2 ] || fail "the installed host completed $cycles of 2 cycles"
for page in hgm9420n-host hgm9420n-decode hgm9420n-sim; do
  zcat "$root/usr/share/man/man1/$page.1.gz" | grep -q '^\.TH' || fail "$page.1 is no man page"
done
exposure=$(systemd-analyze security --offline=true \
  "$root/usr/lib/systemd/system/hgm9420n-host.service" 2>/dev/null |
  sed -n 's/.*Overall exposure level for .*: \([0-9.]*\).*/\1/p')
awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 2.0) }' || fail "exposure $exposure, over 2.0"
echo "check_deb.sh: $deb: lintian clean, contents and dependencies as they should be, the installed host runs, exposure $exposure"
