#!/usr/bin/env bash
# The Roku answer-page reader on hostile 512 KiB pages and the upload form on large packages.
# Builds the release tree; runs inside scripts/isolado like everything else.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target bench_roku_pagina >/dev/null
exec scripts/isolado build/release/bench/roku/bench_roku_pagina
