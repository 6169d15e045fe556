#!/usr/bin/env bash
# Installs what building and running need and is missing, builds the application and starts it.
# Only the installation runs as root; started through sudo, the build and the application are the
# calling user's.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh run
source scripts/node_env.sh
source scripts/desktop_user.sh
desktop_user_prefix
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
"${as_user[@]}" cmake --preset release
"${as_user[@]}" cmake --build --preset release -j "$(nproc)"
exec "${as_user[@]}" "$top/build/release/src/zarn" "$@"
