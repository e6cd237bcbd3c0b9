#!/usr/bin/env bash
# Start-up time, memory and idle CPU of the installer, and the progress route under 200 clients,
# for a finished task and for one under way (whose answer carries the step's progress).
# Runs inside scripts/isolado; builds the release tree. Needs python3; installs wrk if missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [[ "${QRV_ISOLADO_BENCH:-}" != 1 ]]; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/release --target quorvanos-tv bench_andamento >/dev/null
  command -v wrk >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq wrk >/dev/null
  exec env QRV_ISOLADO_BENCH=1 scripts/isolado "$0" "$@"
fi
idle=${QRV_BENCH_OCIOSO:-60}
python3 - "$idle" <<'PY'
import os, subprocess, statistics, sys, tempfile, time
binario = "build/release/shell/quorvanos-tv"
casa = tempfile.mkdtemp()
env = dict(os.environ, HOME=casa, QRV_NAVEGADOR="nenhum", QRV_PORTAL="http://127.0.0.1:9")
tempos = []
for _ in range(50):
    t0 = time.perf_counter()
    p = subprocess.Popen([binario], stdout=subprocess.PIPE, env=env)
    p.stdout.readline()
    tempos.append((time.perf_counter() - t0) * 1000)
    p.kill(); p.wait()
print(f"exec → linha inicial: mediana {statistics.median(tempos):.2f} ms, mínimo {min(tempos):.2f} ms, máximo {max(tempos):.2f} ms (50 execuções)")

p = subprocess.Popen([binario], stdout=subprocess.PIPE, env=env)
p.stdout.readline()
time.sleep(1)
def campo(nome):
    for linha in open(f"/proc/{p.pid}/status"):
        if linha.startswith(nome + ":"):
            return int(linha.split()[1])
def memoria():
    # The private, anonymous part is what the process itself allocated; the rest is shared code.
    return f"residente {campo('VmRSS') / 1024:.2f} MiB (anônima {campo('RssAnon') / 1024:.2f} MiB)"
def cpu():
    campos = open(f"/proc/{p.pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(campos[11]) + int(campos[12])) / os.sysconf("SC_CLK_TCK")
print(f"memória após o início: {memoria()}")
antes = cpu()
ocioso = int(sys.argv[1])
time.sleep(ocioso)
print(f"CPU em {ocioso} s ociosos: {(cpu() - antes) * 1000:.0f} ms; memória: {memoria()}")
p.kill(); p.wait()
PY

build/release/bench/shell/bench_andamento > /tmp/qrv-bench-andamento.txt &
servidor=$!
trap 'kill $servidor 2>/dev/null' EXIT
for _ in $(seq 300); do [[ $(wc -l </tmp/qrv-bench-andamento.txt) -ge 2 ]] && break; sleep 0.1; done
for qual in 1 2; do
  endereco=$(sed -n "${qual}p" /tmp/qrv-bench-andamento.txt)
  host=${endereco#http://}; host=${host%%/*}
  estado=$([[ $qual == 1 ]] && echo "terminada" || echo "em andamento, com o progresso do passo")
  echo "andamento de uma tarefa de 10.000 linhas, $estado ($(curl -s -H "Host: $host" -H "X-Qrv: 1" "$endereco" | wc -c) bytes por resposta), 200 clientes, 10 s:"
  wrk -t2 -c200 -d10s --latency -H "Host: $host" -H "X-Qrv: 1" "$endereco" | grep -E 'Requests/sec|Transfer/sec|50%|90%|99%|Socket errors|Non-2xx'
done
