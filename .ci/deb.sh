#!/usr/bin/env bash
# Builds the Debian packages (libnimbrel1, libnimbrel-dev, nimbrel-tools,
# python3-nimbrel)
# from a copy of the tracked tree, checks them with lintian (any error fails
# the run), unpacks them into a scratch root and runs the installed
# nimbrel-info from there on the example file.
#
#   .ci/deb.sh            needs debhelper, lintian and fakeroot (.ci/run
#                         installs them) and the packages of build.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/src"
(cd "$root" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$work/src")
(cd "$work/src" && dpkg-buildpackage -us -uc -b -j"$(nproc)" >"$work/build.log" 2>&1) || {
    tail -n 60 "$work/build.log"
    exit 1
}
ls "$work"/*.deb
dpkg-deb -f "$work"/libnimbrel1_*.deb Depends

# lintian: errors fail; warnings are printed.
lintian --fail-on error --tag-display-limit 0 "$work"/*.changes | tee "$work/lintian.log"

# The packages' dependencies resolve on this machine.
apt-get install -s --no-install-recommends "$work"/libnimbrel1_*.deb "$work"/libnimbrel-dev_*.deb \
    "$work"/nimbrel-tools_*.deb "$work"/python3-nimbrel_*.deb >/dev/null

scratch=$work/root
for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$scratch"; done
libdir=$(dirname "$(find "$scratch" -name 'libnimbrel.so.1' | head -n 1)")
example=$work/example.wav
cc -O1 "$root/examples/make_example.c" -lm -o "$work/make_example" && "$work/make_example" "$example"
LD_LIBRARY_PATH=$libdir "$scratch/usr/bin/nimbrel-info" "$example" | tail -n 9
LD_LIBRARY_PATH=$libdir "$scratch/usr/bin/nimbrel-info" "$example" | grep -q '^Frames      : 96000$'
# A FLAC file: the library opens libFLAC, which the package depends on.
flac -s -o "$work/example.flac" "$example"
LD_LIBRARY_PATH=$libdir "$scratch/usr/bin/nimbrel-info" "$work/example.flac" | grep -q '^Frames      : 96000$'
# The Python module finds the library of its own install.
PYTHONPATH=$scratch/usr/lib/python3/dist-packages /usr/bin/python3 -c \
    "import nimbrel, sys; i = nimbrel.info(sys.argv[1]); assert i.frames == 96000, i.frames" "$example"
man -l "$scratch/usr/share/man/man1/nimbrel-info.1.gz" >/dev/null
echo "deb.sh: packages built, checked and run"
