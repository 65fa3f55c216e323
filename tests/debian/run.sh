#!/usr/bin/env bash
# The Debian packages: built from a copy of the source tree with
# dpkg-buildpackage (debian/), checked by lintian (no errors), unpacked
# into a scratch root (dpkg -x), and a program of a user's own built and
# run against what they hold.
#   run.sh SOURCE_DIR
# Exits 77 (skipped) when the packaging tools are missing.
set -euo pipefail
source=$1
for tool in dpkg-buildpackage dh lintian; do
  command -v "$tool" >/dev/null || {
    echo "SKIPPED: $tool is missing (debhelper, dpkg-dev, lintian)"
    exit 77
  }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/consumer/consume.bash
source "$source/tests/consumer/consume.bash"

step "dpkg-buildpackage -b"
mkdir "$work/src"
tar -C "$source" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$work/src" -xf -
jobs=$(nproc 2>/dev/null || echo 2)
((jobs <= 6)) || jobs=6
if ! (cd "$work/src" && DEB_BUILD_OPTIONS="parallel=$jobs noautodbgsym" \
      dpkg-buildpackage -b -uc -us >"$work/build.log" 2>&1); then
  tail -n 40 "$work/build.log"
  exit 1
fi
debs=()
for package in libnorvane5-5 libnorvane5-dev norvane5-demos; do
  deb=$(ls "$work/${package}_"*.deb)
  debs+=("$deb")
  echo "$(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
done

step "lintian: no errors"
status=0
report=$(lintian --fail-on error "${debs[@]}" 2>&1) || status=$?
grep -v 'running with root privileges' <<<"$report" || true
((status == 0)) || { echo "lintian found errors (status $status)"; exit 1; }

step "dpkg -x into a scratch root"
root=$work/root
for deb in "${debs[@]}"; do dpkg -x "$deb" "$root"; done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=$root/usr/lib/$multiarch
test -L "$libdir/libnorvane5.so" && test -e "$libdir/libnorvane5.so.5"
for program in nwSOCKS nwICMPe nwDNSA nwDNS nwInfo; do
  readelf -d "$root/usr/bin/$program" | grep -q 'NEEDED.*\[libnorvane5\.so\.5\]' ||
    { echo "$program does not link libnorvane5.so.5"; exit 1; }
done
dpkg-deb -f "${debs[2]}" Depends | grep -q 'libnorvane5-5' ||
  { echo "norvane5-demos does not depend on libnorvane5-5"; exit 1; }

consume_installed "$root/usr" "$libdir" "$source" "$work"
step "the packages build, pass lintian and serve a program of one's own"
