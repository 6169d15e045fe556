#!/usr/bin/env bash
# Installs what building and running need and is missing, builds the application and starts it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh run
source scripts/node_env.sh
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
cmake --preset release
cmake --build --preset release -j "$(nproc)"
exec "$top/build/release/src/zarn" "$@"
