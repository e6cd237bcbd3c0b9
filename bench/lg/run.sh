#!/usr/bin/env bash
# A 64 MiB upload to the fake LG set (OpenSSH's sshd on 127.0.0.81) through rodarNaLG and through
# OpenSSH's ssh client, in the same run, inside scripts/isolado (needs root: the fake set's sshd).
# Both go over a connection opened beforehand (OpenSSH through a master connection), in
# interleaved pairs; prints each round, the median throughputs and ratio with their spread, and the
# installer side's peak memory; then the time of a short command on a connection already open.
#   bench/lg/run.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QRV_BENCH_BUILD:-build/h-lg-rel}
if [[ "${QRV_ISOLADO_BENCH:-}" != 1 ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQRV_TESTS=ON >/dev/null
  cmake --build "$build" --target bench_lg_envio bench_lg_comandos bench_lg_instalacao -j2 >/dev/null
  exec env QRV_ISOLADO_BENCH=1 QRV_BENCH_BUILD="$build" scripts/isolado "$0" "$@"
fi
"$build/bench/lg/bench_lg_envio" "${1:-9}"
"$build/bench/lg/bench_lg_comandos" 40
"$build/bench/lg/bench_lg_instalacao" 9
