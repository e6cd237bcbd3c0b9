#!/usr/bin/env bash
# A shop's wall of televisions: one release installer against 30 fake sets at once (10 Android
# through the fake adb, 10 Roku developer installers, 10 LG sets each with its own OpenSSH sshd),
# driven through the local API as the page drives it, with packages of realistic size on the fake
# portal. Runs inside scripts/isolado, as root (the LG sets' sshd). Prints a table: sets that
# ended with "Pronto!", wall time against the slowest single install, the installer's peak
# memory, threads and descriptors, CPU time, and the portal's requests per package.
# Addresses: portal 127.0.40.1, Roku .11-.20, Android .21-.30, LG .31-.40; single installs on
# .41 (Android), .42 (Roku), .43 (LG).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QRV_BENCH_BUILD:-build/release}
if [[ "${QRV_ISOLADO_BENCH:-}" != 1 ]]; then
  [[ $(id -u) == 0 ]] || { echo "bench/loja: precisa de root (o sshd das LG falsas)" >&2; exit 1; }
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQRV_TESTS=ON >/dev/null
  cmake --build "$build" --target quorvanos-tv fake-portal fake-tvs fake-adb fake-lg >/dev/null
  exec env QRV_ISOLADO_BENCH=1 QRV_BENCH_BUILD="$build" scripts/isolado "$0" "$@"
fi

fakes=$build/tests/fakes
saida=$(mktemp -d)
pids=()
parar() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$saida"
}
trap parar EXIT
esperar() {
  local arquivo=$1 nome=$2 padrao=$3
  for _ in $(seq 300); do
    grep -q "$padrao" "$arquivo" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "bench/loja: $nome não começou em 30 s:" >&2
  cat "$arquivo" >&2
  exit 1
}
faixa() { local de=$1 ate=$2 p; for ((p = de; p <= ate; p++)); do printf '127.0.40.%d\n' "$p"; done; }

python3 bench/loja/pacotes.py "$saida/pacotes"
"$fakes/fake-portal" --ip 127.0.40.1 --arquivo "/downloads/tv/baixar=$saida/pacotes/tv.apk" \
  --arquivo "/uploads/quorvanos-na-tv-lg.ipk=$saida/pacotes/tv.ipk" \
  --arquivo "/uploads/quorvanos-na-tv-roku.zip=$saida/pacotes/roku.zip" >"$saida/portal" 2>&1 &
pids+=($!)
portal_pid=$!

perfis=()
for ip in $(faixa 11 20) 127.0.40.42; do perfis+=("roku@$ip,pronta,sem-ssdp"); done
for ip in $(faixa 21 30) 127.0.40.41; do perfis+=("android@$ip,pronta,sem-ssdp"); done
"$fakes/fake-tvs" "${perfis[@]}" >"$saida/tvs" 2>&1 &
pids+=($!)
for ip in $(faixa 31 40) 127.0.40.43; do
  "$fakes/fake-lg" "$ip" senha=QWERTY >"$saida/lg-$ip" 2>&1 &
  pids+=($!)
done
esperar "$saida/portal" "o portal falso" http
esperar "$saida/tvs" "as TVs falsas" pronto
for ip in $(faixa 31 40) 127.0.40.43; do esperar "$saida/lg-$ip" "a LG falsa $ip" pronto; done

mkdir -p "$saida/bin"
ln -s "$PWD/$fakes/fake-adb" "$saida/bin/adb"
# An LG install schedules its renewal: this stand-in keeps the machine's user session untouched.
printf '#!/bin/sh\nexit 0\n' >"$saida/bin/systemctl"
chmod +x "$saida/bin/systemctl"
for ip in $(faixa 21 30) 127.0.40.41; do
  printf 'connect %s:5555 = connected to %s:5555\nget-state %s:5555 = device\n' "$ip" "$ip" "$ip"
done >"$saida/adb.cenario"

HOME="$saida/casa" XDG_DATA_HOME="$saida/casa/dados" QRV_FAKE_ADB="$saida/adb.cenario" PATH="$saida/bin:$PATH" \
  QRV_NAVEGADOR=nenhum QRV_PORTAL=$(head -1 "$saida/portal") QRV_REDE=127.0.40.0/28 QRV_SESSAO_LG=http://127.0.40.2:9 \
  "$build/shell/quorvanos-tv" >"$saida/instalador" 2>"$saida/instalador.err" &
pids+=($!)
instalador=$!
esperar "$saida/instalador" "o instalador" http
pagina=$(head -1 "$saida/instalador")
pagina=${pagina##* }

lista() { local tipo=$1; shift; local ip; for ip in "$@"; do printf '%s@%s,' "$tipo" "$ip"; done; }
loja=$(lista android $(faixa 21 30))$(lista roku $(faixa 11 20))$(lista lg $(faixa 31 40))
python3 bench/loja/medir.py "$pagina" "$instalador" "android@127.0.40.41,roku@127.0.40.42,lg@127.0.40.43" "${loja%,}"

kill "$portal_pid"
wait "$portal_pid" 2>/dev/null || true
echo
echo "pedidos ao portal por pacote (3 instalações sozinhas + 30 juntas):"
sed -n 's/^pedidos /  /p' "$saida/portal"
