#!/usr/bin/env bash
# The web page: the program compiled with emscripten and the page's files.
#   scripts/web.sh build   writes the site into build-web/site/ and the whole page in one
#                          file, build-web/mekto.html (opens from file://, no server)
#   scripts/web.sh serve   builds it if needed and serves it at http://127.0.0.1:8000
#   scripts/web.sh test    builds it and runs its tests (the walls between the libraries,
#                          node, then headless Chromium);
#                          the native program is taken from build/ (MEKTO_NATIVE)
#   scripts/web.sh bench   times the WebAssembly loader against the native one, whose
#                          benchmark it builds (Release) in build-web/native-bench/
#                          unless MEKTO_PILOAD_BENCH names one; then the page's size,
#                          first paint, program ready and drop-to-picture figures
# The site is a folder of static files: copy build-web/site/ to any static host.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${MEKTO_WEB_BUILD:-build-web}
site="$build_dir/site"
# Debian's emscripten finds its JS optimizer's modules (acorn) here.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}

need() {
  command -v "$1" >/dev/null 2>&1 || { echo "web.sh: $1 is missing: run scripts/install-deps.sh --web" >&2; exit 1; }
}

# The page's npm packages, exactly as the lock file names them.
npm_packages() {
  need npm
  if [ ! -f web/node_modules/.package-lock.json ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
    (cd web && npm ci --no-audit --no-fund --loglevel=error)
  fi
}

build() {
  need emcmake
  need node
  npm_packages
  emcmake cmake -S web -B "$build_dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build_dir" -j "$(nproc)"
  echo "site: $site/ ($(du -cb "$site"/* | tail -1 | cut -f1) bytes); one file: $build_dir/mekto.html"
}

case "${1:-build}" in
  build)
    build
    ;;
  serve)
    [ -f "$site/index.html" ] && [ -f "$site/mekto.wasm" ] || build
    need python3
    echo "Serving $site/ at http://127.0.0.1:${MEKTO_WEB_PORT:-8000}/ (Ctrl-C ends)"
    exec python3 -m http.server "${MEKTO_WEB_PORT:-8000}" --bind 127.0.0.1 --directory "$site"
    ;;
  test)
    build
    # The walls between the libraries hold in this build too.
    ctest --test-dir "$build_dir" --output-on-failure -R '^Layers\.'
    # Node 20's fetch breaks emscripten 3.1.6's loader under node.
    MEKTO_WEB_BUILD="$build_dir" MEKTO_WEB_SITE="$PWD/$site" MEKTO_WEB_REQUIRE_BROWSER=1 \
      node --no-experimental-fetch --test web/tests/
    ;;
  bench)
    build
    if [ -z "${MEKTO_PILOAD_BENCH:-}" ]; then
      # Its own native build, so that the bench needs no benchmark option of
      # build/ (scripts/setup.sh builds that one without them).
      native="$build_dir/native-bench"
      cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release -DMEKTO_TESTS=OFF -DMEKTO_BENCH=ON \
        -DMEKTO_WINDOW=OFF -DMEKTO_TERMINAL=OFF >/dev/null
      cmake --build "$native" -j 8 --target piload_bench
      export MEKTO_PILOAD_BENCH="$PWD/$native/bench/piload_bench"
    fi
    MEKTO_WEB_BUILD="$build_dir" node --no-experimental-fetch web/bench/loader_bench.js
    MEKTO_WEB_BUILD="$build_dir" node --no-experimental-fetch web/bench/page_figures.js
    ;;
  *)
    echo "usage: scripts/web.sh build|serve|test|bench" >&2
    exit 2
    ;;
esac
