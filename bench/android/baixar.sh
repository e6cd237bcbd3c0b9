#!/usr/bin/env bash
# The 30 MiB APK download of an Android install beside curl's, both from the same fake portal on
# 127.0.41.1 inside scripts/isolado, in interleaved rounds: ours is baixarCompartilhado in process
# (as the install calls it; the file's release timed apart), curl's the transfer time it reports
# for `curl -o FILE` (its process start left out). Prints the medians with their spread (min-max).
#   bench/android/baixar.sh [ROUNDS]   (QRV_BENCH_BUILD: release build folder, default build/release)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QRV_BENCH_BUILD:-build/release}
rodadas=${1:-15}
if [[ "${QRV_ISOLADO_BENCH:-}" != 1 ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQRV_TESTS=ON >/dev/null
  cmake --build "$build" --target bench_baixar_apk fake-portal -j4 >/dev/null
  exec env QRV_ISOLADO_BENCH=1 QRV_BENCH_BUILD="$build" scripts/isolado "$0" "$@"
fi
saida=$(mktemp -d)
portal=""
trap '[[ -n $portal ]] && kill "$portal" 2>/dev/null; rm -rf "$saida"' EXIT
python3 bench/loja/pacotes.py "$saida/pacotes"
"$build/tests/fakes/fake-portal" --ip 127.0.41.1 --arquivo "/tv.apk=$saida/pacotes/tv.apk" >"$saida/portal" &
portal=$!
for _ in $(seq 100); do [[ -s "$saida/portal" ]] && break; sleep 0.05; done
url="$(head -1 "$saida/portal")/tv.apk"
mkdir -p "$saida/dados"

nosso=() soltar=() curl_=()
medirNosso() { read -r _ s r _ < <("$build/bench/android/bench_baixar_apk" "$url" "$saida/dados" 1); nosso+=("$s"); soltar+=("$r"); }
medirCurl() { curl_+=("$(curl -sS -o "$saida/curl.apk" -w '%{time_total}' "$url")"); rm -f "$saida/curl.apk"; }
medirNosso; medirCurl  # warm-up: the page cache, the fake's first connection
nosso=() soltar=() curl_=()
for i in $(seq "$rodadas"); do
  if ((i % 2)); then medirNosso; medirCurl; else medirCurl; medirNosso; fi
done
faixa() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {m = (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2;
  printf "%.1f ms (%.1f-%.1f)", m * 1000, v[1] * 1000, v[NR] * 1000}'; }
read -r c1 c5 c15 _ </proc/loadavg
echo "máquina: $(nproc) núcleos, carga média $c1 / $c5 / $c15; $rodadas rodadas intercaladas, $(stat -c %s "$saida/pacotes/tv.apk") bytes"
echo "  baixarCompartilhado: $(faixa "${nosso[@]}"); soltar o arquivo: $(faixa "${soltar[@]}")"
echo "  curl -o:             $(faixa "${curl_[@]}")"
