#!/usr/bin/env bash
# Installs what is missing, runs the source checks, builds and runs every test: the unit and fault
# tests under the address and undefined-behaviour sanitizers, the end-to-end tests on a plain build.
# Only the installation runs as root; started through sudo, the rest is the calling user's.
# A failed check or test run does not stop the ones after it; the script fails at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
start=$SECONDS
bash scripts/setup.sh test
# Started through sudo, the checks and tests run as the calling user: this script again as them,
# whose set-up finds everything in place.
source scripts/desktop_user.sh
if [ -n "$desktop_user" ]; then
  desktop_user_prefix
  exec "${as_user[@]}" bash "$top/scripts/test.sh" "$@"
fi
source scripts/node_env.sh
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

# A step run beside the others, its output kept in its log and shown when it is joined. With "idle"
# it runs at the idle CPU and I/O priority: it takes only what the steps in the foreground leave, so
# the timing-sensitive tests there run as if it were not, and the waits of the end-to-end and page
# tests (most of their time) go into the compiler. Only work with no time-outs of its own runs so.
declare -A beside_pid=() beside_epoch=()
# Each runs in a process group of its own, so a run that ends early takes them along, compilers
# and browsers included.
trap 'for pid in "${beside_pid[@]}"; do kill -- "-$pid" 2>/dev/null || true; done' EXIT
beside() {
  local name=$1 priority=$2 log
  shift 2
  log=$(log_of "$name")
  local wrap=()
  if [ "$priority" = idle ]; then wrap=(chrt --idle 0 ionice -c 3); fi
  # The step's end is noted when it ends, not when it is joined.
  setsid "${wrap[@]}" bash -c 'log=$1; shift; "$@" >"$log" 2>&1; status=$?; date +%s >"$log.end"; exit $status' \
    beside "$log" "$@" &
  beside_pid[$name]=$!
  beside_epoch[$name]=$(date +%s)
}
# Waits for a step started with `beside`, shows its output and returns its status.
join_beside() {
  local name=$1 status=0 log
  log=$(log_of "$name")
  wait "${beside_pid[$name]}" || status=$?
  unset "beside_pid[$name]"
  echo "== $name (beside the steps above)"
  cat "$log"
  if [ "$status" -ne 0 ]; then
    echo "== $name: FAILED"
    failed+=("$name")
  fi
  local ended
  ended=$(cat "$log.end" 2>/dev/null || date +%s)
  echo "== $name: $((ended - beside_epoch[$name])) s"
  return "$status"
}

# The shell's tests need an X display and a D-Bus session; give them private ones.
in_desktop() {
  if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$@"
  else
    "$@"
  fi
}

# Source checks: need no build.
step "format" bash tools/checks/check_format.sh
step "include layers" python3 tools/checks/check_layers.py
step "layer check tests" python3 tools/checks/check_layers_test.py
step "names" python3 tools/checks/check_names.py
# The front end's type check and lint have no time-outs: they take the build's idle moments. Its
# unit tests do have them, so they run in the foreground. Its production build runs inside the
# CMake build.
beside "front end: typecheck" idle bash -c "cd web && npm run --silent typecheck"
beside "front end: lint" idle bash -c "cd web && npm run --silent lint"
step "front end: tests" bash -c "cd web && npm run --silent test"

# Two trees. The sanitizer tree builds the unit and fault tests and runs each program as one
# process; the plain tree builds the binary, the end-to-end programs, the desktop tests and the
# benchmarks. Nothing is compiled for both but the libraries. The sanitizer tree is built at idle
# priority while the plain tree's tests run, which spend most of their time waiting.
build_tree "plain tree build" bash -c "cmake --preset ci && cmake --build --preset ci -j $jobs"
beside "sanitizer tree build" idle bash -c "cmake --preset asan && cmake --build --preset asan -j $jobs"
# The committed command and event bindings must be what the back end's export gives.
step "command and event bindings" node tools/bindings/generate.mjs \
  --run build/ci/tools/export_signatures/zarn_export_signatures --check
step "desktop tests" in_desktop ctest --preset ci -j "$jobs" -LE e2e

# The front end's page tests: headless Chromium on a test build of the pages, served under the
# shell's policy, with the fake bridge and the fake hosted backend; the database tests on the SQL
# core's test program.
page_tests=(env ZARN_PRINT_POLICY="$top/build/ci/tests/e2e/frontend_smoke/zarn_print_policy"
  ZARN_SQL_RIG="$top/build/ci/tests/support/zarn_sql_rig" ZARN_DB_LOCK_HOLDER="$top/build/ci/tests/support/zarn_db_lock_holder"
  bash -c "cd web && npm run --silent build:test && npm run --silent test:pages")
# The end-to-end runs start real web views: one at a time. With cores to spare, the page tests run
# beside them (each has its own browser and servers on their own ports).
if [ "$jobs" -ge 6 ]; then
  beside "front end: page tests" normal "${page_tests[@]}"
  step "end-to-end tests" in_desktop ctest --preset ci -j 1 -L e2e
  join_beside "front end: page tests" || true
else
  step "end-to-end tests" in_desktop ctest --preset ci -j 1 -L e2e
  step "front end: page tests" "${page_tests[@]}"
fi

join_beside "front end: typecheck" || true
join_beside "front end: lint" || true
if ! join_beside "sanitizer tree build"; then
  report_failures >&2
  exit 1
fi
step "unit and fault tests under the sanitizers" in_desktop ctest --preset asan -j "$jobs"

if [ "${#failed[@]}" -gt 0 ]; then
  report_failures >&2
  printf 'test.sh: failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "test.sh: every check and test passed"
