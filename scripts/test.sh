#!/usr/bin/env bash
# Installs what is missing, runs the source checks, builds and runs every test: the unit and fault
# tests under the address and undefined-behaviour sanitizers, the end-to-end tests on a plain build.
# A failed check or test run does not stop the ones after it; the script fails at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
start=$SECONDS
bash scripts/setup.sh
echo "== setup: $((SECONDS - start)) s"

export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/zarn-ccache}
export NO_AT_BRIDGE=1
jobs=$(nproc)

# Each step's output goes to the terminal and to build/ci-logs/<step>.log; the end of the run lists
# each failed step's failures from its log, so the tail of a CI log names them.
logs=$top/build/ci-logs
rm -rf "$logs"
mkdir -p "$logs"
log_of() { echo "$logs/$(tr -cs 'a-z0-9' '-' <<<"${1,,}" | sed 's/^-*//; s/-*$//').log"; }

failed=()
report_failures() {
  local name
  for name in "${failed[@]}"; do
    echo "== failed: $name (${logs#"$top"/}/$(basename "$(log_of "$name")"))"
    bash "$top/scripts/failure_lines.sh" "$(log_of "$name")"
  done
}

# Each step says how long it took, so that a slow CI run shows where its time went.
step() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  if ! "$@" 2>&1 | tee "$(log_of "$name")"; then
    echo "== $name: FAILED"
    failed+=("$name")
  fi
  echo "== $name: $((SECONDS - start)) s"
}

# A tree's build: the steps after it need it, so a failed build ends the run, after the failures so
# far.
build_tree() {
  local name=$1 start=$SECONDS
  shift
  if ! "$@" 2>&1 | tee "$(log_of "$name")"; then
    echo "== $name: FAILED"
    failed+=("$name")
    report_failures >&2
    exit 1
  fi
  echo "== $name: $((SECONDS - start)) s"
}

# Source checks: need no build.
step "format" bash tools/checks/check_format.sh
step "include layers" python3 tools/checks/check_layers.py
step "names" python3 tools/checks/check_names.py
# The front end's type check and tests; its production build runs inside the CMake build.
step "front end: typecheck" bash -c "cd web && npm run --silent typecheck"
step "front end: lint" bash -c "cd web && npm run --silent lint"
step "front end: tests" bash -c "cd web && npm run --silent test"

# The shell's tests need an X display and a D-Bus session; give them private ones.
in_desktop() {
  if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$@"
  else
    "$@"
  fi
}

# Two trees. The sanitizer tree builds the unit and fault tests and runs each program as one
# process; the plain tree builds the binary, the end-to-end programs, the desktop tests and the
# benchmarks. Nothing is compiled for both but the libraries.
build_tree "plain tree build" bash -c "cmake --preset ci && cmake --build --preset ci -j $jobs"
# The committed command and event bindings must be what the back end's export gives.
step "command and event bindings" node tools/bindings/generate.mjs \
  --run build/ci/tools/export_signatures/zarn_export_signatures --check
step "desktop tests" in_desktop ctest --preset ci -j "$jobs" -LE e2e
# The end-to-end runs start real web views: one at a time.
step "end-to-end tests" in_desktop ctest --preset ci -j 1 -L e2e

# The front end's page tests: headless Chromium on a test build of the pages, served under the
# shell's policy, with the fake bridge and the fake hosted backend; the database tests on the SQL
# core's test program.
step "front end: page tests" env ZARN_PRINT_POLICY="$top/build/ci/tests/e2e/frontend_smoke/zarn_print_policy" \
  ZARN_SQL_RIG="$top/build/ci/tests/support/zarn_sql_rig" ZARN_DB_LOCK_HOLDER="$top/build/ci/tests/support/zarn_db_lock_holder" \
  bash -c "cd web && npm run --silent build:test && npm run --silent test:pages"

build_tree "sanitizer tree build" bash -c "cmake --preset asan && cmake --build --preset asan -j $jobs"
step "unit and fault tests under the sanitizers" in_desktop ctest --preset asan -j "$jobs"

if [ "${#failed[@]}" -gt 0 ]; then
  report_failures >&2
  printf 'test.sh: failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "test.sh: every check and test passed"
