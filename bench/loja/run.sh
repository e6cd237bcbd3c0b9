#!/usr/bin/env bash
# Each type's install against its bare tool, and a shop's wall of televisions: one release
# installer driven through the local API as the page drives it, with packages of realistic size
# on the fake portal. Android sets speak the adb protocol (bench/android/adbd.py) and both sides
# use Debian's adb; Roku sets are developer installers (bare tool: curl --digest); LG sets each
# run OpenSSH's sshd (bare tool: one ssh that sends the package and asks for the install).
# Prints, with medians and their spread: each type's ratio over interleaved pairs, and the ratio
# of 30 sets at once to the slowest single install, beside each type's sets alone together, the
# CPU each party used (the installer, each kind of fake, the rest of the machine), the idle cores
# and each type's steps alone and in the shop; then "Atualizar todas" over the 30 remembered sets
# with the passwords kept for the run (wall time, memory, every set's result); then the
# installer's peaks and the portal's requests per package. Runs inside scripts/isolado, as root (the LG sets' sshd). Settings:
# QRV_BENCH_PARES (10), QRV_BENCH_RODADAS (3), QRV_BENCH_GRAO (progress poll, 0.02 s),
# QRV_BENCH_ADB (the adb both sides use; default the one on the search path), QRV_BENCH_SO (one
# type's pairs only, such as android: no shop rounds), QRV_BENCH_NUCLEOS (none: the cores of the
# computer's side, such as 0-3: the installer, its adb server, the bare tools and the measure run
# there and the fakes and the portal on the other cores, as each real set works on its own
# processor).
# Addresses: portal 127.0.40.1, Roku .11-.20, Android .21-.30, LG .31-.40; single installs on
# .41 (Android), .42 (Roku), .43 (LG).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QRV_BENCH_BUILD:-build/release}
if [[ "${QRV_ISOLADO_BENCH:-}" != 1 ]]; then
  [[ $(id -u) == 0 ]] || { echo "bench/loja: precisa de root (o sshd das LG falsas)" >&2; exit 1; }
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQRV_TESTS=ON >/dev/null
  cmake --build "$build" --target quorvanos-tv fake-portal fake-tvs fake-lg -j4 >/dev/null
  exec env QRV_ISOLADO_BENCH=1 QRV_BENCH_BUILD="$build" scripts/isolado "$0" "$@"
fi

fakes=$build/tests/fakes
saida=$(mktemp -d)
pids=()
parar() {
  # The adb server that the installer started outlives it.
  HOME="$saida/casa" adb -P 15037 kill-server >/dev/null 2>&1 || true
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
computador=() aparelhos=()
if [[ -n "${QRV_BENCH_NUCLEOS:-}" ]]; then
  outros=$(python3 -c 'import os, sys
nossos = set()
for parte in sys.argv[1].split(","):
    de, _, ate = parte.partition("-")
    nossos.update(range(int(de), int(ate or de) + 1))
print(",".join(str(c) for c in sorted(os.sched_getaffinity(0)) if c not in nossos))' "$QRV_BENCH_NUCLEOS")
  [[ -n "$outros" ]] || { echo "bench/loja: QRV_BENCH_NUCLEOS não deixa núcleos para as TVs falsas" >&2; exit 1; }
  computador=(taskset -c "$QRV_BENCH_NUCLEOS") aparelhos=(taskset -c "$outros")
  echo "núcleos: o computador (instalador, servidor adb, ferramentas, medida) em $QRV_BENCH_NUCLEOS; as TVs falsas e o portal em $outros"
fi
"${aparelhos[@]}" "$fakes/fake-portal" --ip 127.0.40.1 --arquivo "/downloads/tv/baixar=$saida/pacotes/tv.apk" \
  --arquivo "/uploads/quorvanos-na-tv-lg.ipk=$saida/pacotes/tv.ipk" \
  --arquivo "/uploads/quorvanos-na-tv-roku.zip=$saida/pacotes/roku.zip" >"$saida/portal" 2>&1 &
pids+=($!)
portal_pid=$!

perfis=()
for ip in $(faixa 11 20) 127.0.40.42; do perfis+=("roku@$ip,pronta,sem-ssdp"); done
"${aparelhos[@]}" "$fakes/fake-tvs" "${perfis[@]}" >"$saida/tvs" 2>&1 &
pids+=($!)
# The Android sets speak the adb protocol, so Debian's real adb client moves the whole APK to them.
for ip in $(faixa 21 30) 127.0.40.41; do
  "${aparelhos[@]}" python3 bench/android/adbd.py "$ip" >"$saida/adbd-$ip" 2>&1 &
  pids+=($!)
done
for ip in $(faixa 31 40) 127.0.40.43; do
  "${aparelhos[@]}" "$fakes/fake-lg" "$ip" senha=QWERTY >"$saida/lg-$ip" 2>&1 &
  pids+=($!)
done
esperar "$saida/portal" "o portal falso" http
esperar "$saida/tvs" "as TVs falsas" pronto
for ip in $(faixa 21 30) 127.0.40.41; do esperar "$saida/adbd-$ip" "o adbd falso $ip" pronto; done
for ip in $(faixa 31 40) 127.0.40.43; do esperar "$saida/lg-$ip" "a LG falsa $ip" pronto; done

# The installer takes the adb in its data folder as it is: Debian's, the one the bare installs use.
dados="$saida/casa/dados/QuorvanosTV"
mkdir -p "$dados/platform-tools" "$saida/bin" "$saida/chaves"
ln -s "${QRV_BENCH_ADB:-$(command -v adb)}" "$dados/platform-tools/adb"
# An LG install schedules its renewal: this stand-in keeps the machine's user session untouched.
printf '#!/bin/sh\nexit 0\n' >"$saida/bin/systemctl"
chmod +x "$saida/bin/systemctl"
export HOME="$saida/casa"
# Each LG set's key without its passphrase, for OpenSSH's client.
for ip in $(faixa 31 40) 127.0.40.43; do
  curl -sS "http://$ip:9991/webos_rsa" -o "$saida/chaves/$ip"
  chmod 600 "$saida/chaves/$ip"
  ssh-keygen -q -p -P QWERTY -N "" -f "$saida/chaves/$ip" >/dev/null
  # A set in developer mode holds its session token: the install then renews and schedules the
  # renewal at its end, as on a real set.
  ssh -F /dev/null -p 9922 -i "$saida/chaves/$ip" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
    -o LogLevel=ERROR "prisoner@$ip" 'echo sessaodabancadadaloja0123456789 > /var/luna/preferences/devmode_enabled'
done

XDG_DATA_HOME="$saida/casa/dados" PATH="$saida/bin:$PATH" QRV_NAVEGADOR=nenhum QRV_PORTAL=$(head -1 "$saida/portal") \
  QRV_REDE=127.0.40.0/28 QRV_SESSAO_LG=http://127.0.40.2:9 \
  "${computador[@]}" "$build/shell/quorvanos-tv" >"$saida/instalador" 2>"$saida/instalador.err" &
pids+=($!)
instalador=$!
esperar "$saida/instalador" "o instalador" http
pagina=$(head -1 "$saida/instalador")
pagina=${pagina##* }

python3 - "$saida" "${QRV_BENCH_PARES:-10}" "${QRV_BENCH_RODADAS:-3}" "${QRV_BENCH_GRAO:-0.02}" "${QRV_BENCH_SO:-}" >"$saida/config.json" <<'PY'
import json, sys
saida, pares, rodadas, grao, so = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
adb = ["adb", "-P", "15037"]
app = "br.com.bravelume.tv"
def ssh(ip, comando):
    return ["ssh", "-F", "/dev/null", "-p", "9922", "-i", f"{saida}/chaves/{ip}", "-o", "StrictHostKeyChecking=no",
            "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", f"prisoner@{ip}", comando]
def zerar(tipo, ip):
    if tipo == "android":
        return adb + ["-s", f"{ip}:5555", "shell", "pm", "uninstall", app]
    if tipo == "lg":
        return ssh(ip, f"rm -rf /media/developer/apps/usr/palm/applications/{app}")
    return None
pedido = '{"id":"com.ares.defaultName","ipkUrl":"/media/developer/temp/puro.ipk","subscribe":true}'
lg = ssh("127.0.40.43", "cat > /media/developer/temp/puro.ipk; $(command -v luna-send-pub || command -v luna-send) "
         f"-i -f luna://com.webos.appInstallService/dev/install '{pedido}'")
tipos = {
    "android": {"ip": "127.0.40.41", "zerar": zerar("android", "127.0.40.41"),
                "puro": adb + ["-s", "127.0.40.41:5555", "install", "-r", f"{saida}/pacotes/tv.apk"]},
    "roku": {"ip": "127.0.40.42", "zerar": None,
             "puro": ["curl", "-sS", "--fail", "--digest", "-u", "rokudev:1234", "-F", "mysubmit=Replace",
                      "-F", f"archive=@{saida}/pacotes/roku.zip", "-o", "/dev/null", "http://127.0.40.42/plugin_install"]},
    "lg": {"ip": "127.0.40.43", "zerar": zerar("lg", "127.0.40.43"),
           "puro": ["sh", "-c", " ".join("'" + a.replace("'", "'\\''") + "'" for a in lg) + f" < {saida}/pacotes/tv.ipk"]},
}
faixa = lambda de, ate: [f"127.0.40.{p}" for p in range(de, ate + 1)]
loja = ([["android", ip, zerar("android", ip)] for ip in faixa(21, 30)] +
        [["roku", ip, None] for ip in faixa(11, 20)] + [["lg", ip, zerar("lg", ip)] for ip in faixa(31, 40)])
if so:
    tipos = {so: tipos[so]}
print(json.dumps({"pares": pares, "rodadas": rodadas, "grao": grao, "tipos": tipos, "loja": loja, "so": bool(so)}))
PY
"${computador[@]}" python3 bench/loja/medir.py "$pagina" "$instalador" "$saida/config.json"

kill "$portal_pid"
wait "$portal_pid" 2>/dev/null || true
echo
echo "pedidos ao portal por pacote (todas as instalações da medida):"
sed -n 's/^pedidos /  /p' "$saida/portal"
