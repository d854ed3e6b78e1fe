#!/usr/bin/env bash
# The demonstration run by ./run demo; $1 is the build directory.
set -euo pipefail
build=$1
"$build/examples/board_tour"
