#!/usr/bin/env bash
# Fails when a C or C++ file under src/, tests/, tools/ or bench/ differs from what clang-format 19
# makes of it with the project's .clang-format. Fix with: clang-format-19 -i <file>.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
mapfile -d '' files < <(find src tests tools bench -type d -name node_modules -prune -o -type f \
  \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.c' -o -name '*.cc' \) -print0 | sort -z)
if ! clang-format-19 --dry-run --Werror "${files[@]}"; then
  echo "check_format: the files above are not formatted; run clang-format-19 -i on them" >&2
  exit 1
fi
echo "check_format: ok (${#files[@]} files)"
