#!/usr/bin/env bash
# The Android port scan (portasAbertas, 20,000 ports) on a loopback address where every port
# refuses at once, and on one where every SYN is dropped by a firewall rule inside the isolated
# namespace, so each probe waits its 400 ms. Prints wall time, CPU time, peak memory and, for the
# silent address, the floor that 400 probes in flight of 400 ms each set. Runs inside
# scripts/isolado; nothing leaves the machine. QRV_BENCH_BUILD names the release build folder
# (default build/release).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QRV_BENCH_BUILD:-build/release}
if [[ "${QRV_ISOLADO_BENCH:-}" != 1 ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target bench_portas >/dev/null
  exec env QRV_ISOLADO_BENCH=1 QRV_BENCH_BUILD="$build" scripts/isolado "$0" "$@"
fi
programa="$build/bench/android/bench_portas"
recusa=127.0.0.57
silenciosa=127.0.0.58

iptables -A OUTPUT -d "$silenciosa" -p tcp --syn -j DROP 2>/dev/null ||
  iptables-legacy -A OUTPUT -d "$silenciosa" -p tcp --syn -j DROP 2>/dev/null ||
  { nft add table ip bench && nft add chain ip bench saida '{ type filter hook output priority 0; }' &&
    nft add rule ip bench saida ip daddr "$silenciosa" tcp flags syn drop; }

echo "== (a) todas as portas recusam ($recusa)"
/usr/bin/time -f "  (time: %e s de parede, %M KiB de pico)" "$programa" "$recusa"
echo "== (b) todos os SYN descartados ($silenciosa)"
/usr/bin/time -f "  (time: %e s de parede, %M KiB de pico)" "$programa" "$silenciosa" --piso
