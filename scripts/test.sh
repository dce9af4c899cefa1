#!/bin/sh
# Sets up, builds and runs every test.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh tests
scripts/build.sh build
cd build
ctest --output-on-failure -j "$(nproc)" --timeout 300
