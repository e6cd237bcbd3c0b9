#!/usr/bin/env bash
# The discovery sweep over one /24 where every host is silent (SYNs dropped by a firewall rule
# inside the isolated namespace, so each connect waits its 700 ms) and one where every host
# refuses at once. Prints wall time, CPU time, peak memory and, for the silent /24, the floor
# that 200 probes in flight of 700 ms each set. Runs inside scripts/isolado; nothing leaves the
# machine. QRV_BENCH_BUILD names the release build folder (default build/release).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QRV_BENCH_BUILD:-build/release}
if [[ "${QRV_ISOLADO_BENCH:-}" != 1 ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target bench_varredura >/dev/null
  exec env QRV_ISOLADO_BENCH=1 QRV_BENCH_BUILD="$build" scripts/isolado "$0" "$@"
fi
programa="$build/bench/discovery/bench_varredura"
silenciosa=127.0.9.0/24
recusa=127.0.11.0/24

# Silence: drop the SYNs of connects to that loopback range (the namespace's own firewall).
iptables -A OUTPUT -d "$silenciosa" -p tcp --syn -j DROP 2>/dev/null ||
  iptables-legacy -A OUTPUT -d "$silenciosa" -p tcp --syn -j DROP 2>/dev/null ||
  { nft add table ip bench && nft add chain ip bench saida '{ type filter hook output priority 0; }' &&
    nft add rule ip bench saida ip daddr "$silenciosa" tcp flags syn drop; }

echo "== /24 silenciosa ($silenciosa)"
QRV_REDE=$silenciosa "$programa" sondas --piso
echo "== /24 que recusa ($recusa)"
QRV_REDE=$recusa "$programa" sondas
echo "== procurarTVs inteira na /24 que recusa (a busca SSDP escuta 3,5 s)"
QRV_REDE=$recusa "$programa" busca

# A container runtime's bridge whose last port is gone (up, no carrier), with 172.17.0.1/16, and
# nothing else but loopback: the search reads the interfaces, as without QRV_REDE it does.
ip link add qrvbr0 type bridge
ip addr add 172.17.0.1/16 dev qrvbr0
ip link set qrvbr0 up
ip link add qrvbr0p type veth peer name qrvbr0q
ip link set qrvbr0p master qrvbr0
ip link set qrvbr0p up
ip link del qrvbr0p
for _ in $(seq 50); do ip link show qrvbr0 | grep -q NO-CARRIER && break; sleep 0.1; done
echo "== procurarTVs com uma ponte sem portadora (172.17.0.1/16) e sem QRV_REDE"
"$programa" busca
