#!/usr/bin/env bash
# The page: its size as served, the time from navigation to the catalogue tiles drawn with the
# catalogue coming from the local fake portal (median of 10 loads in headless Chromium), and the
# search from the click to the first and last cards drawn, progressive and single-answer. Runs
# inside scripts/isolado; nothing leaves the machine. QRV_BENCH_BUILD names the build folder
# (default build/release).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QRV_BENCH_BUILD:-build/release}
if [[ "${QRV_ISOLADO_BENCH:-}" != 1 ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQRV_TESTS=ON >/dev/null
  cmake --build "$build" --target quorvanos-tv fake-portal fake-tvs >/dev/null
  [[ -d tests/page/node_modules ]] || (cd tests/page && npm ci --no-audit --no-fund --loglevel=error)
  exec env QRV_ISOLADO_BENCH=1 QRV_BENCH_BUILD="$build" scripts/isolado "$0" "$@"
fi
export QRV_BINARIO="$build/shell/quorvanos-tv" QRV_FAKE_PORTAL="$build/tests/fakes/fake-portal" \
  QRV_FAKE_TVS="$build/tests/fakes/fake-tvs"
node bench/page/medir.mjs "$@"
node bench/page/busca.mjs
