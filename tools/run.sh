#!/usr/bin/env bash
# One command from a fresh Debian 12 machine to a running Fenwave: installs
# what is missing, builds (build dir "build") and starts the program.
#   bash tools/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" # every program: the display, fenwave-unit, fenwave-process
exec build/app/fenwave
