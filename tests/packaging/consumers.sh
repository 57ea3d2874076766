#!/bin/sh
# Builds programs against the install in PREFIX, through pkg-config and
# through CMake's find_package, and runs them on a sound file.
# usage: consumers.sh PREFIX WORKDIR SOURCEDIR EXAMPLE CC CMAKE
set -eu
prefix=$1 work=$2 src=$3 example=$4 cc=$5 cmake=$6
rm -rf "$work"
mkdir -p "$work"
pcdir=$(dirname "$(find "$prefix" -name nimbrel.pc | head -n 1)")
libdir=$(dirname "$pcdir")

# pkg-config
flags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs nimbrel)
"$cc" -Wall -Werror "$src/consumer.c" $flags -Wl,-rpath,"$libdir" -o "$work/pc_consumer"
out=$("$work/pc_consumer" "$example")
echo "pkg-config: $out"
case "$out" in *" frames, libnimbrel-"*) ;; *) echo "unexpected output" >&2; exit 1 ;; esac

# find_package
"$cmake" -S "$src/consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_RPATH="$libdir" >/dev/null
"$cmake" --build "$work/cmake" >/dev/null
out=$("$work/cmake/consumer" "$example")
echo "find_package: $out"
case "$out" in *" frames, libnimbrel-"*) ;; *) echo "unexpected output" >&2; exit 1 ;; esac
out=$("$work/cmake/consumer_utilities")
echo "find_package utilities: $out"
[ -n "$out" ]
