#!/usr/bin/env bash
# The local API under load: 500 ordinary clients polling a running task's progress and posting
# the keep-alive, alone, then beside a client sending one byte a second, then beside 1,000 idle
# connections; the last two last until the server has closed those connections. Prints the
# ordinary clients' latency percentiles per phase, when the server closed the slow and idle
# connections, and the server's memory.
# Runs inside scripts/isolado; builds the release tree. Usage: bench/shell/carga.sh [SECONDS_PER_PHASE]
set -euo pipefail
cd "$(dirname "$0")/../.."
if [[ "${QRV_ISOLADO_BENCH:-}" != 1 ]]; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/release --target bench_carga_servidor bench_carga >/dev/null
  exec env QRV_ISOLADO_BENCH=1 scripts/isolado "$0" "$@"
fi
# Each side holds over 1,500 sockets and the server a thread for each.
ulimit -n "$(ulimit -Hn)"
saida=$(mktemp)
build/release/bench/shell/bench_carga_servidor >"$saida" &
servidor=$!
trap 'kill $servidor 2>/dev/null; rm -f "$saida"' EXIT
for _ in $(seq 300); do [[ -s $saida ]] && break; sleep 0.1; done
read -r host prefixo id <"$saida"
# A second round against the same server tells memory the allocator keeps for reuse (same figure
# after each round) from a leak (a figure that grows with every round).
for rodada in 1 2; do
  echo "-- rodada $rodada"
  build/release/bench/shell/bench_carga "$host" "$prefixo" "$id" "$servidor" "${1:-10}"
done
kill -0 $servidor && echo "servidor ainda de pé"
