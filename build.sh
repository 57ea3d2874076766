#!/usr/bin/env bash
# Builds nimbrel on Debian 12.
#
#   ./build.sh [options]            installs the packages that are missing,
#                                   builds, and runs nimbrel-info on the
#                                   example file the build makes
#   ./build.sh test [options]       the same build, then the whole test suite
#   ./build.sh install [PREFIX]     the same build, then installs it into
#                                   PREFIX (default /usr/local)
#   ./build.sh --help               this text; builds nothing
#
# Options: --no-tests (do not build the tests), --no-bench (nor the
# benchmarks), --build-dir DIR (default: build).
#
# Packages are installed with apt-get, as root (or through sudo).
set -euo pipefail
cd "$(dirname "$0")"

usage() {
  sed -n '2,15s/^# \{0,1\}//p' "$0"
}

command="" prefix="" build_dir=build tests=ON bench=ON
while [ $# -gt 0 ]; do
  case $1 in
    -h|--help) usage; exit 0 ;;
    --no-tests) tests=OFF ;;
    --no-bench) bench=OFF ;;
    --build-dir) [ $# -ge 2 ] || { usage >&2; exit 2; }; build_dir=$2; shift ;;
    test|install)
      [ -z "$command" ] || { usage >&2; exit 2; }
      command=$1
      if [ "$1" = install ] && [ $# -ge 2 ] && [ "${2#-}" = "$2" ]; then prefix=$2; shift; fi
      ;;
    *) echo "build.sh: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
if [ "$command" = test ] && [ "$tests" = OFF ]; then
  echo "build.sh: 'test' needs the tests; leave out --no-tests" >&2
  exit 2
fi

PACKAGES=(
  build-essential cmake ninja-build pkg-config python3
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libflac-dev libogg-dev libvorbis-dev libopusfile-dev libopusenc-dev libgsm1-dev
  libexpat1-dev libmd-dev libebur128-dev nlohmann-json3-dev
  flac vorbis-tools opus-tools libgsm-tools
  scdoc man-db groff-base
  python3-cffi python3-numpy python3-pytest python3-dask python3-distributed
  libspandsp-dev python3-scipy mgetty-pvftools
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
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNIMBREL_TESTS="$tests" -DNIMBREL_BENCH="$bench" >/dev/null
  cmake --build "$build_dir" -j "$(nproc)"
}

install_missing
build
case "$command" in
  test)
    ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
    ;;
  install)
    sudo=""
    [ "$(id -u)" -eq 0 ] || [ -n "$prefix" ] || sudo="sudo"
    $sudo cmake --install "$build_dir" --prefix "${prefix:-/usr/local}"
    ;;
  "")
    "./$build_dir/nimbrel-info" "$build_dir/example.wav"
    ;;
esac
