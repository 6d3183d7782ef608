#!/bin/sh
# run.sh BUILD WORK: install BUILD into WORK/prefix with cmake --install, then
# build and run, against the installed tree only, a CMake project that uses
# find_package(dederir) (consumer.cpp: fit, forecast, evaluation) and a C
# program compiled with pkg-config's flags (consumer.c).
set -eu
build=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work" && mkdir -p "$work"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
# Nothing of the library's internals is installed.
if [ -e "$prefix/include/internal" ]; then echo "internal headers were installed" >&2; exit 1; fi
cmake -S "$here" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/consumer"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
cc -o "$work/consumer_c" "$here/consumer.c" $(pkg-config --cflags --libs dederir) -Wl,-rpath,"$prefix/lib"
"$work/consumer_c"
[ "$(pkg-config --modversion dederir)" = "$3" ] || { echo "pkg-config version is not $3" >&2; exit 1; }
