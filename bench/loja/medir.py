#!/usr/bin/env python3
"""Drives one running installer through its local API as the page does, and measures it.

    medir.py PAGINA PID CONFIG

PAGINA is the page address, PID the installer's process, CONFIG a JSON file:
  {"pares": N, "rodadas": R, "grao": S,
   "tipos": {TIPO: {"ip": IP, "puro": [ARGV], "zerar": [ARGV] | null}},
   "loja": [[TIPO, IP, [ARGV to reset that set] | null], ...]}

For each type, N interleaved pairs: our whole install (POST /api/instalar until "Pronto!") and the
bare tool doing the same transfer to the same set ("puro"), their order alternating, each set
reset beforehand ("zerar", not timed) so that every install does the whole work. Then R rounds
of the shop: one single install per type, then every LOJA set at once; the round's ratio is the
shop's wall time against that round's slowest single. Then "Atualizar todas" as the page makes it:
the remembered sets and the passwords kept for this run are read, and every remembered LOJA set
installs at once, with the password field empty where one is kept (the rounds typed them), each
set reset first; its wall time against a fresh slowest single, and the installer's peaks during
the batch alone. Progress is polled every S seconds (the grain, printed). Prints medians with their
spread (min-max) and the installer's peaks."""
import http.client, json, os, statistics, subprocess, sys, threading, time
from urllib.parse import urlsplit

SENHAS = {"lg": "QWERTY", "roku": "1234", "android": ""}
pagina = urlsplit(sys.argv[1])
pid = int(sys.argv[2])
config = json.load(open(sys.argv[3]))
GRAO = float(config.get("grao", 0.02))
LIMITE_DE_UMA_INSTALACAO = 11 * 60


class Cliente:
    """One kept-alive connection to the installer, reopened when it drops."""

    def __init__(self):
        self.conexao = None

    def pedir(self, metodo, rota, corpo=None):
        for tentativa in range(3):
            try:
                if self.conexao is None:
                    self.conexao = http.client.HTTPConnection(pagina.hostname, pagina.port, timeout=30)
                cabecalhos = {"X-Qrv": "1", "Content-Type": "application/json"}
                self.conexao.request(metodo, pagina.path + rota, body=None if corpo is None else json.dumps(corpo),
                                     headers=cabecalhos)
                resposta = self.conexao.getresponse()
                texto = resposta.read()
                if resposta.getheader("Connection", "").lower() == "close":
                    self.fechar()
                return json.loads(texto) if resposta.status == 200 and texto else {}
            except (http.client.HTTPException, OSError):
                self.fechar()
                if tentativa == 2:
                    raise
        return {}

    def fechar(self):
        if self.conexao is not None:
            self.conexao.close()
            self.conexao = None


def descritores():
    return len(os.listdir(f"/proc/{pid}/fd"))


def cpu():
    campos = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(campos[11]) + int(campos[12])) / os.sysconf("SC_CLK_TCK")


class Amostrador(threading.Thread):
    """Peaks of the installer's memory, threads and descriptors, every 50 ms."""

    def __init__(self):
        super().__init__(daemon=True)
        self.picos = {"VmRSS": 0, "RssAnon": 0, "Threads": 0, "fd": 0}
        self.parar = threading.Event()

    def run(self):
        while not self.parar.is_set():
            try:
                for linha in open(f"/proc/{pid}/status"):
                    nome, _, valor = linha.partition(":")
                    if nome in self.picos:
                        self.picos[nome] = max(self.picos[nome], int(valor.split()[0]))
                self.picos["fd"] = max(self.picos["fd"], descritores())
            except (FileNotFoundError, ProcessLookupError):
                return
            time.sleep(0.05)


def instalar(tipo, ip, inicio, resultados, senha=None):
    cliente = Cliente()
    tarefa = cliente.pedir("POST", "api/instalar",
                           {"IP": ip, "Tipo": tipo, "Senha": SENHAS[tipo] if senha is None else senha, "Porta": "", "Codigo": "",
                            "Apps": ["tv"]})
    if not tarefa.get("id"):
        resultados.append((tipo, ip, "sem tarefa", time.monotonic() - inicio, [str(tarefa)]))
        return
    # An install's own limit is ten minutes; a task that outlasts it counts as failed.
    while time.monotonic() - inicio < LIMITE_DE_UMA_INSTALACAO:
        time.sleep(GRAO)
        andamento = cliente.pedir("GET", "api/andamento?id=" + str(tarefa["id"]))
        if andamento.get("fim"):
            linhas = andamento.get("linhas", [])
            cliente.fechar()
            resultados.append((tipo, ip, linhas[-1] if linhas else "", time.monotonic() - inicio, linhas))
            return
    cliente.fechar()
    resultados.append((tipo, ip, "sem fim", time.monotonic() - inicio, []))


def rodar(sets, senhas=None):
    resultados, fios = [], []
    inicio = time.monotonic()
    for tipo, ip in sets:
        senha = None if senhas is None else senhas.get(ip)
        fio = threading.Thread(target=instalar, args=(tipo, ip, inicio, resultados, senha))
        fio.start()
        fios.append(fio)
    for fio in fios:
        fio.join()
    return resultados


def zerar(argv):
    if argv:
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)


def nosso(tipo, ajuste):
    zerar(ajuste.get("zerar"))
    (r,) = rodar([(tipo, ajuste["ip"])])
    if r[2] != "Pronto!":
        sys.exit(f"medir: a instalação {tipo} em {ajuste['ip']} não terminou em \"Pronto!\": {' | '.join(r[4][-3:])}")
    return r[3]


def puro(tipo, ajuste):
    zerar(ajuste.get("zerar"))
    inicio = time.monotonic()
    p = subprocess.run(ajuste["puro"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
    tempo = time.monotonic() - inicio
    if p.returncode != 0:
        sys.exit(f"medir: a ferramenta pura de {tipo} falhou ({p.returncode}): {p.stdout.decode(errors='replace')[-300:]}")
    return tempo


def faixa(valores, formato="{:.3f}"):
    return (f"{formato.format(statistics.median(valores))} "
            f"({formato.format(min(valores))}-{formato.format(max(valores))})")


def vivo(parar):
    cliente = Cliente()
    while not parar.wait(20):
        cliente.pedir("POST", "api/vivo", {})


amostrador = Amostrador()
amostrador.start()
parar_vivo = threading.Event()
threading.Thread(target=vivo, args=(parar_vivo,), daemon=True).start()
time.sleep(1)
ocioso = descritores()

pares = int(config.get("pares", 10))
carga = os.getloadavg()
# A shared machine moves every figure: say how loaded it was.
print(f"máquina: {os.cpu_count()} núcleos, carga média {carga[0]:.1f} / {carga[1]:.1f} / {carga[2]:.1f} (1/5/15 min)")
print(f"andamento lido a cada {GRAO * 1000:.0f} ms (o grão da medida); {pares} pares por tipo, intercalados, "
      f"a ordem alternando")
print(f"  {'tipo':8} {'nosso, s':>22} {'ferramenta pura, s':>22} {'razão':>18}")
for tipo, ajuste in config["tipos"].items():
    nosso(tipo, ajuste)  # warm-up: the adb server, host keys, caches of the system
    puro(tipo, ajuste)
    nossos, puros, razoes = [], [], []
    for i in range(pares):
        if i % 2 == 0:
            a = nosso(tipo, ajuste)
            b = puro(tipo, ajuste)
        else:
            b = puro(tipo, ajuste)
            a = nosso(tipo, ajuste)
        nossos.append(a)
        puros.append(b)
        razoes.append(a / b)
    print(f"  {tipo:8} {faixa(nossos):>22} {faixa(puros):>22} {faixa(razoes, '{:.2f}'):>18}")

if config.get("so"):
    sys.exit(0)
rodadas = int(config.get("rodadas", 3))
loja = config["loja"]
print(f"\n{len(loja)} TVs ao mesmo tempo, {rodadas} rodadas (cada uma contra a mais lenta sozinha da rodada):")
razoes, paredes, falhas, cpus = [], [], [], []
for rodada in range(rodadas):
    sozinhas = {tipo: nosso(tipo, ajuste) for tipo, ajuste in config["tipos"].items()}
    for _, _, argv in loja:
        zerar(argv)
    cpu_antes = cpu()
    resultados = rodar([(tipo, ip) for tipo, ip, _ in loja])
    cpus.append(cpu() - cpu_antes)
    parede = max(r[3] for r in resultados)
    mais_lenta = max(sozinhas.items(), key=lambda par: par[1])
    paredes.append(parede)
    razoes.append(parede / mais_lenta[1])
    prontas = sum(1 for r in resultados if r[2] == "Pronto!")
    print(f"  rodada {rodada + 1}: {prontas}/{len(resultados)} \"Pronto!\", parede {parede:.3f} s; "
          f"a mais lenta sozinha ({mais_lenta[0]}) {mais_lenta[1]:.3f} s; razão {parede / mais_lenta[1]:.2f}")
    por_tipo = {}
    for r in resultados:
        por_tipo.setdefault(r[0], []).append(r[3])
    print("    " + "; ".join(f"{tipo} {min(t):.3f}-{max(t):.3f} s" for tipo, t in por_tipo.items()))
    falhas += [r for r in resultados if r[2] != "Pronto!"]
for r in falhas[:10]:
    print(f"  falhou {r[0]} {r[1]}: {' | '.join(r[4][-3:])}")
print(f"  razão da loja: {faixa(razoes, '{:.2f}')}; parede {faixa(paredes)} s; CPU do instalador {faixa(cpus, '{:.1f}')} s")

# "Atualizar todas": the two reads the page makes before the batch, then one install per card.
print(f"\n\"Atualizar todas\" com as senhas guardadas nesta execução:")
sozinhas = {tipo: nosso(tipo, ajuste) for tipo, ajuste in config["tipos"].items()}
leitor = Cliente()
lembradas = {t["ip"]: t for t in leitor.pedir("GET", "api/lembradas").get("tvs", [])}
guardadas = set(leitor.pedir("GET", "api/senhas-guardadas").get("ips", []))
leitor.fechar()
lote = [(tipo, ip) for tipo, ip, _ in loja if lembradas.get(ip, {}).get("tipo") == tipo]
sem_senha = [ip for tipo, ip in lote if tipo != "android" and ip not in guardadas]
print(f"  {len(lembradas)} TVs lembradas; {len(lote)} da loja no lote; {len(guardadas)} senhas guardadas"
      + (f"; sem senha guardada: {', '.join(sem_senha)}" if sem_senha else ""))
for _, _, argv in loja:
    zerar(argv)
do_lote = Amostrador()
do_lote.start()
cpu_antes = cpu()
resultados = rodar(lote, senhas={ip: "" for _, ip in lote})
cpu_lote = cpu() - cpu_antes
do_lote.parar.set()
do_lote.join()
parede = max(r[3] for r in resultados) if resultados else 0.0
mais_lenta = max(sozinhas.items(), key=lambda par: par[1])
prontas = sum(1 for r in resultados if r[2] == "Pronto!")
print(f"  {prontas}/{len(loja)} \"Pronto!\", parede {parede:.3f} s; a mais lenta sozinha ({mais_lenta[0]}) "
      f"{mais_lenta[1]:.3f} s; razão {parede / mais_lenta[1]:.2f}; CPU do instalador {cpu_lote:.1f} s")
print(f"  pico durante o lote: residente {do_lote.picos['VmRSS'] / 1024:.1f} MiB, anônima {do_lote.picos['RssAnon'] / 1024:.1f} MiB; "
      f"{do_lote.picos['Threads']} fios; {do_lote.picos['fd']} descritores")
depois_do_lote = {t["ip"]: t for t in Cliente().pedir("GET", "api/lembradas").get("tvs", [])}
registradas = sum(1 for _, ip in lote if (depois_do_lote.get(ip, {}).get("instalacao") or {}).get("resultado") == "Pronto!")
print(f"  {registradas}/{len(lote)} cartões lembrados com a última instalação \"Pronto!\"")
for r in [r for r in resultados if r[2] != "Pronto!"][:10]:
    print(f"  falhou {r[0]} {r[1]}: {' | '.join(r[4][-3:])}")

depois = descritores()
for _ in range(100):
    if depois <= ocioso:
        break
    time.sleep(0.1)
    depois = descritores()
parar_vivo.set()
amostrador.parar.set()
amostrador.join()
p = amostrador.picos
carga = os.getloadavg()
print(f"máquina ao fim: carga média {carga[0]:.1f} / {carga[1]:.1f} / {carga[2]:.1f} (1/5/15 min)")
print(f"\npico do instalador: residente {p['VmRSS'] / 1024:.1f} MiB, anônima {p['RssAnon'] / 1024:.1f} MiB (meta: < 100 MiB); "
      f"{p['Threads']} fios; {p['fd']} descritores")
print(f"descritores: {ocioso} ocioso antes, {depois} depois (meta: de volta ao ocioso)")
