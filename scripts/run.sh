#!/usr/bin/env bash
# Builds pasteurizer-sim and starts it on the virtual bench: no controller or parallel port needed.
# Builds only the program and what it needs at run time (the sound files, the manual page, the lab page): no
# tests, no benchmarks. Extra arguments go to the program (try --help).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset program
exec build/release/app/pasteurizer-sim --port virtual "$@"
