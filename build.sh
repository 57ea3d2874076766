#!/usr/bin/env bash
# Builds nimbrel on Debian 12.
#
#   ./build.sh         installs the packages that are missing, builds, and
#                      runs nimbrel-info on the example file the build makes
#   ./build.sh test    the same build, then the whole test suite
#
# Packages are installed with apt-get, as root (or through sudo).
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
  build-essential cmake ninja-build pkg-config python3
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libflac-dev libogg-dev libvorbis-dev libopusfile-dev libgsm1-dev
  libexpat1-dev libmd-dev libebur128-dev nlohmann-json3-dev
  flac vorbis-tools opus-tools libgsm-tools
)

install_missing() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

build() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j "$(nproc)"
}

install_missing
build
case "${1:-}" in
  test)
    ctest --test-dir build --output-on-failure -j "$(nproc)"
    ;;
  "")
    ./build/nimbrel-info build/example.wav
    ;;
  *)
    echo "usage: $0 [test]" >&2
    exit 2
    ;;
esac
