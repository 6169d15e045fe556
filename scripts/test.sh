#!/usr/bin/env bash
# Installs what is missing, builds the test configuration and runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh

export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/zarn-ccache}
export NO_AT_BRIDGE=1

# The front end's type check, lint and unit tests; its build runs inside the CMake build.
(cd web && npm run --silent typecheck && npm run --silent lint && npm run --silent test)

cmake --preset test
cmake --build --preset test -j "$(nproc)"

# The committed command bindings must be what the back end's export gives.
node tools/bindings/generate.mjs --run build/test/tools/export_signatures/zarn_export_signatures --check

# The shell's tests need an X display and a D-Bus session; give them private ones. The
# end-to-end runs start real web views, so they run after the unit tests, one at a time.
run_ctest() {
  ctest --preset test -j "$(nproc)" -LE e2e
  ctest --preset test -j 1 -L e2e
}
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
  xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- bash -c "$(declare -f run_ctest); run_ctest"
else
  run_ctest
fi

# The front end's page tests: headless Chromium on a test build of the pages, served under the
# shell's policy, with the fake bridge and the fake hosted backend.
(cd web && npm run --silent build:test && npm run --silent test:pages)
