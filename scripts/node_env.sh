# shellcheck shell=bash
# Sourced by the scripts that build: where scripts/setup.sh brought a Node of its own into .node/
# (the system's was older than the front end needs), it goes first on PATH, for npm, CMake and the
# tests alike. Needs $top, the checkout.
if [ -x "$top/.node/bin/node" ]; then
  case ":$PATH:" in
    *":$top/.node/bin:"*) ;;
    *) export PATH="$top/.node/bin:$PATH" ;;
  esac
fi
