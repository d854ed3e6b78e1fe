#!/usr/bin/env bash
# Installs the build to a prefix of its own and builds the consumer program
# the way another project would: cmake (find_package) or pkg-config.
#   consumer_test.sh cmake|pkg-config BUILD_DIR GENERATOR C_COMPILER [FLAGS]
# FLAGS are the sanitizer flags of the build, which a program linking its
# instrumented library needs as well.
set -euo pipefail
mode=$1 build=$2 generator=$3 cc=$4 flags=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libwavecore.so.1' -print -quit)")
# The simulated link layer has a name of its own, and its headers a
# directory of their own: nothing of a site's communication library is
# shadowed.
test -e "$libdir/libqarncomm-sim.so.1"
test ! -e "$libdir/libQARNComm.so"
test ! -e "$prefix/include/QARNComm.h"
test -e "$prefix/include/qarnsim/QARNComm.h"

case $mode in
    cmake)
        cmake -S "$here/consumer" -B "$scratch/build" -G "$generator" \
            -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix" \
            -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
        cmake --build "$scratch/build" >/dev/null
        "$scratch/build/consumer" "$prefix"
        ;;
    pkg-config)
        export PKG_CONFIG_PATH=$libdir/pkgconfig
        # shellcheck disable=SC2046,SC2086
        "$cc" $flags "$here/consumer/consumer.c" -o "$scratch/consumer" \
            $(pkg-config --cflags --libs wavecore)
        LD_LIBRARY_PATH=$libdir "$scratch/consumer" "$prefix"
        ;;
    *)
        echo "unknown mode $mode" >&2
        exit 2
        ;;
esac
