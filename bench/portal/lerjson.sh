#!/usr/bin/env bash
# Decoding hostile 4 MiB catalogue documents: for each, the decoding's CPU and wall time, the
# process's peak resident memory while decoding (VmHWM, reset after the document is built; the
# 4 MiB document and the process's baseline are part of it) and while writing the catalogue
# answer, the entries kept and the answer's size. Nothing touches the
# network; it still runs inside scripts/isolado like every run. QRV_BENCH_BUILD names the release
# build folder (default build/release).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QRV_BENCH_BUILD:-build/release}
if [[ "${QRV_ISOLADO_BENCH:-}" != 1 ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target bench_lerjson >/dev/null
  exec env QRV_ISOLADO_BENCH=1 QRV_BENCH_BUILD="$build" scripts/isolado "$0" "$@"
fi
programa="$build/bench/portal/bench_lerjson"
for caso in zeros objetos-vazios entradas-completas textos-no-teto utf8-invalido-no-teto numeros-longos \
  um-texto-de-4-MiB aninhado-60 muitas-chaves muitas-apps-repetidas; do
  "$programa" "$caso"
done
