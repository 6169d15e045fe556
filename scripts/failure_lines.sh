#!/usr/bin/env bash
# failure_lines.sh <log> — the few lines of a CI step's log that name its failures, for the end of
# test.sh's output (a CI page shows only the tail of the log): vitest's failed files, cases and
# assertions, ctest's list of failed tests, the compiler's and the checks' errors. A log none of
# those match gives its last lines instead.
set -uo pipefail
log=$1
max=${FAILURE_LINES_MAX:-40}

# Colour codes would defeat the patterns and grep on the CI page.
plain=$(sed -E 's/\x1b\[[0-9;]*[A-Za-z]//g' "$log")

found=$(
  if grep -qE '^The following tests FAILED:|tests passed, [0-9]+ tests? failed out of' <<<"$plain"; then
    # ctest: the list of failed tests under its heading, and GoogleTest's failed cases.
    awk '/^The following tests FAILED:/ { on = 1; print; next } on && /^[ \t]+[0-9]+ - / { print; next } { on = 0 }' <<<"$plain"
    grep -E 'tests passed, [0-9]+ tests? failed out of|^\[  FAILED  \] [^ ]+' <<<"$plain"
  elif grep -qE '^ *Test Files ' <<<"$plain"; then
    # vitest: "FAIL  <file> > <suite> > <case>", "× <case>", the error and where it was thrown.
    grep -E '^ *(FAIL|×) |^ *(AssertionError|[A-Za-z]*Error)( \[[^]]*\])?: |^ *❯ [^ ]+\.test\.tsx?:[0-9]+|^ *(Test Files|Tests) ' <<<"$plain"
  else
    # Compilers, ninja, tsc, eslint and the source checks.
    grep -E '^FAILED: |: (fatal )?error: |error TS[0-9]+:|^ +[0-9]+:[0-9]+ +error |^check_[a-z_]+: ' <<<"$plain"
  fi | awk '!seen[$0]++'
)

if [ -n "$found" ]; then
  lines=$(wc -l <<<"$found")
  head -n "$max" <<<"$found"
  if [ "$lines" -gt "$max" ]; then echo "… $((lines - max)) more such lines in $log"; fi
else
  tail -n 15 <<<"$plain"
fi
