#!/usr/bin/env bash
# Download throughput and memory of baixar beside the curl command-line tool, both fetching the
# same 256 MiB file from a local server in the same run, inside the isolated network namespace.
# Prints each round, then the best throughput of each, their ratio and baixar's peak memory.
#   bench/portal/baixar.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
rodadas=${1:-6}
rel=build/h-portal-rel

if [[ "${QRV_BENCH_ISOLADO:-}" != 1 ]]; then
  cmake -S . -B "$rel" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQRV_TESTS=ON >/dev/null
  cmake --build "$rel" --target qrv_portal fake-portal -j2 >/dev/null
  # The bench program is not part of the product's build tree; it links the release libraries.
  g++ -std=c++23 -O2 -I. bench/portal/baixar_bench.cpp "$rel/portal/libqrv_portal.a" \
    "$rel/base/libqrv_base.a" $(pkg-config --libs libcurl) -pthread -o "$rel/bench-baixar"
  QRV_BENCH_ISOLADO=1 exec scripts/isolado "$0" "$@"
fi

pasta=$(mktemp -d)
servidor=""
trap '[[ -n $servidor ]] && kill "$servidor" 2>/dev/null; rm -rf "$pasta"' EXIT
tamanho=$((256 * 1024 * 1024))
{ printf 'PK'; head -c $((tamanho - 2)) /dev/urandom; } >"$pasta/grande.zip"

"$rel/tests/fakes/fake-portal" --arquivo /grande.zip="$pasta/grande.zip" >"$pasta/endereco" &
servidor=$!
for _ in $(seq 100); do [[ -s "$pasta/endereco" ]] && break; sleep 0.05; done
url="$(head -1 "$pasta/endereco")/grande.zip"

# Both are measured the same way, as whole processes under /usr/bin/time: wall seconds, CPU seconds
# (user + system) and peak resident memory.
medir() {
  local saida=$1; shift
  /usr/bin/time -f '%e %U %S %M' -o "$pasta/tempo" "$@" >/dev/null
  cmp -s "$pasta/grande.zip" "$saida" || { echo "o arquivo baixado difere do original" >&2; exit 1; }
  rm -f "$saida"
  awk '{printf "%s %.2f %s\n", $1, $2 + $3, $4}' "$pasta/tempo"
}
medirBaixar() { read -r segBaixar cpuBaixar pico < <(medir "$pasta/baixar.zip" "$rel/bench-baixar" "$url" "$pasta/baixar.zip"); }
medirCurl() { read -r segCurl cpuCurl picoCurl < <(medir "$pasta/curl.zip" curl -sS -o "$pasta/curl.zip" "$url"); }

temposBaixar=(); temposCurl=(); cpusBaixar=(); cpusCurl=(); picoMaximo=0
for rodada in $(seq "$rodadas"); do
  # Alternate who goes first, so neither always meets a warmer cache or a quieter machine.
  if ((rodada % 2)); then medirBaixar; medirCurl; else medirCurl; medirBaixar; fi
  printf 'rodada %d: baixar %.2f s (cpu %.2f s, pico %d KiB), curl %.2f s (cpu %.2f s, pico %d KiB)\n' \
    "$rodada" "$segBaixar" "$cpuBaixar" "$pico" "$segCurl" "$cpuCurl" "$picoCurl"
  temposBaixar+=("$segBaixar"); temposCurl+=("$segCurl"); cpusBaixar+=("$cpuBaixar"); cpusCurl+=("$cpuCurl")
  ((pico > picoMaximo)) && picoMaximo=$pico
done

# The machine is shared, so single rounds are noisy: medians, and the best round of each.
resumo() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {m = (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2; print m, v[1]}'; }
read -r medianaBaixar melhorBaixar < <(resumo "${temposBaixar[@]}")
read -r medianaCurl melhorCurl < <(resumo "${temposCurl[@]}")
read -r cpuMedianaBaixar _ < <(resumo "${cpusBaixar[@]}")
read -r cpuMedianaCurl _ < <(resumo "${cpusCurl[@]}")
awk -v mb="$medianaBaixar" -v bb="$melhorBaixar" -v mc="$medianaCurl" -v bc="$melhorCurl" \
    -v cb="$cpuMedianaBaixar" -v cc="$cpuMedianaCurl" -v t="$tamanho" -v p="$picoMaximo" 'BEGIN {
  mib = t / 1048576
  printf "arquivo: %d MiB, %d rodadas\n", mib, '"$rodadas"'
  printf "mediana: baixar %.0f MiB/s, curl %.0f MiB/s, razão baixar/curl %.2f\n", mib / mb, mib / mc, mc / mb
  printf "melhor:  baixar %.0f MiB/s, curl %.0f MiB/s, razão baixar/curl %.2f\n", mib / bb, mib / bc, bc / bb
  printf "cpu (mediana): baixar %.2f s, curl %.2f s\n", cb, cc
  printf "pico de memória residente do baixar: %.1f MiB\n", p / 1024
}'
