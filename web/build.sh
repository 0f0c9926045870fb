#!/usr/bin/env bash
# Builds the page: the core compiled to WebAssembly with Debian's emscripten,
# and the page's files gathered in build-web/page/ (open index.html there, or
# serve the folder). Run from anywhere:  web/build.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-web}
# emscripten's optimiser runs under node and needs Debian's acorn module.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
emcmake cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLBEAT_WERROR=ON >/dev/null
cmake --build "$build" -j2
echo "The page is in $build/page/index.html"
