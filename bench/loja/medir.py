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
the batch alone. Progress is polled every S seconds (the grain, printed, with the spacing the polls
really had). Prints medians with their spread (min-max) and the installer's peaks.

Every set is driven from one event loop: the connections are open before the clock starts and all
the POSTs leave together, so no set starts late because the measure was busy starting the others.
Each round also starts every type's sets alone together, and says what CPU the installer, the fakes,
this measure and the rest of the machine used during the shop, and how many cores sat idle: the
fakes run on the same machine and compete with the installer for it."""
import asyncio, http.client, json, os, re, statistics, subprocess, sys, threading, time
from urllib.parse import urlsplit

SENHAS = {"lg": "QWERTY", "roku": "1234", "android": ""}
pagina = urlsplit(sys.argv[1])
pid = instalador_pid = int(sys.argv[2])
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


class Conexao:
    """One kept-alive connection to the installer on the event loop, reopened when it drops."""

    def __init__(self):
        self.leitor = self.escritor = None

    async def abrir(self):
        if self.escritor is None:
            self.leitor, self.escritor = await asyncio.open_connection(pagina.hostname, pagina.port)

    def enviar(self, metodo, rota, corpo=None):
        dados = b"" if corpo is None else json.dumps(corpo).encode()
        cabecalho = (f"{metodo} {pagina.path}{rota} HTTP/1.1\r\nHost: {pagina.netloc}\r\nX-Qrv: 1\r\n"
                     f"Content-Type: application/json\r\nContent-Length: {len(dados)}\r\n\r\n")
        self.escritor.write(cabecalho.encode() + dados)

    async def resposta(self):
        cabecalho = (await self.leitor.readuntil(b"\r\n\r\n")).decode("latin-1").split("\r\n")
        status = int(cabecalho[0].split()[1])
        campos = {nome.strip().lower(): valor.strip() for nome, _, valor in (l.partition(":") for l in cabecalho[1:] if l)}
        if "content-length" in campos:
            texto = await self.leitor.readexactly(int(campos["content-length"]))
        elif campos.get("transfer-encoding", "").lower() == "chunked":
            texto = b""
            while True:
                tamanho = int((await self.leitor.readuntil(b"\r\n")).split(b";")[0], 16)
                texto += await self.leitor.readexactly(tamanho + 2)
                texto = texto[:-2]
                if tamanho == 0:
                    await self.leitor.readuntil(b"\r\n")
                    break
        else:
            texto = await self.leitor.read()
            campos["connection"] = "close"
        if campos.get("connection", "").lower() == "close":
            self.fechar()
        return json.loads(texto) if status == 200 and texto else {}

    async def pedir(self, metodo, rota, corpo=None):
        for tentativa in range(3):
            try:
                await self.abrir()
                self.enviar(metodo, rota, corpo)
                return await self.resposta()
            except (OSError, asyncio.IncompleteReadError, asyncio.LimitOverrunError, ValueError):
                self.fechar()
                if tentativa == 2:
                    raise
        return {}

    def fechar(self):
        if self.escritor is not None:
            self.escritor.close()
            self.leitor = self.escritor = None


def passos(linhas_vistas, fim):
    """Each line's step as the polls saw it: its text (addresses and numbers out) and how long it
    lasted, from the poll that first showed it to the poll that showed the next line or the end."""
    ditos = []
    for i, (quando, linha) in enumerate(linhas_vistas):
        ate = linhas_vistas[i + 1][0] if i + 1 < len(linhas_vistas) else fim
        ditos.append((re.sub(r"\d+(\.\d+)*", "N", linha)[:70], ate - quando))
    return ditos


async def instalar(conexao, tipo, ip, senha, comecar, relogio, resultados):
    await comecar.wait()
    # The POST goes out in the loop's first round after the start, with every other set's.
    inicio = relogio["inicio"]
    conexao.enviar("POST", "api/instalar",
                   {"IP": ip, "Tipo": tipo, "Senha": SENHAS[tipo] if senha is None else senha, "Porta": "",
                    "Codigo": "", "Apps": ["tv"]})
    try:
        tarefa = await conexao.resposta()
    except (OSError, asyncio.IncompleteReadError, ValueError):
        conexao.fechar()
        tarefa = {}
    aceita = time.monotonic() - inicio
    registro = {"tipo": tipo, "ip": ip, "aceita": aceita, "leituras": []}
    if not tarefa.get("id"):
        resultados.append(dict(registro, ultima="sem tarefa", tempo=aceita, linhas=[str(tarefa)], passos=[]))
        return
    vistas = []
    # Polls keep to the grain's beat: the time a poll takes does not stretch the spacing.
    proxima = time.monotonic()
    # An install's own limit is ten minutes; a task that outlasts it counts as failed.
    while time.monotonic() - inicio < LIMITE_DE_UMA_INSTALACAO:
        proxima = max(proxima + GRAO, time.monotonic())
        await asyncio.sleep(proxima - time.monotonic())
        registro["leituras"].append(time.monotonic())
        andamento = await conexao.pedir("GET", "api/andamento?id=" + str(tarefa["id"]))
        agora = time.monotonic() - inicio
        linhas = andamento.get("linhas", [])
        for linha in linhas[len(vistas):]:
            vistas.append((agora, linha))
        if andamento.get("fim"):
            conexao.fechar()
            resultados.append(dict(registro, ultima=linhas[-1] if linhas else "", tempo=agora, linhas=linhas,
                                   passos=passos([(0.0, "(antes da primeira linha)")] + vistas[:-1], agora)))
            return
    conexao.fechar()
    resultados.append(dict(registro, ultima="sem fim", tempo=time.monotonic() - inicio, linhas=[], passos=[]))


async def rodar_no_laco(sets, senhas):
    conexoes = [Conexao() for _ in sets]
    await asyncio.gather(*(c.abrir() for c in conexoes))
    comecar, relogio, resultados = asyncio.Event(), {}, []
    fios = [asyncio.create_task(instalar(c, tipo, ip, None if senhas is None else senhas.get(ip), comecar, relogio,
                                         resultados)) for c, (tipo, ip) in zip(conexoes, sets)]
    await asyncio.sleep(0)  # every set waits at the start line
    relogio["inicio"] = time.monotonic()
    comecar.set()
    await asyncio.gather(*fios)
    return resultados


def rodar(sets, senhas=None):
    """Every set installs at once; for each, a dict with its type, address, last line, time from
    the start to the poll that saw the end, lines, steps and the times of its polls."""
    return asyncio.run(rodar_no_laco(sets, senhas))


def espacamento(resultados):
    """The median spacing of the polls, in seconds, over every set's consecutive polls."""
    passos_ = [b - a for r in resultados for a, b in zip(r["leituras"], r["leituras"][1:])]
    return statistics.median(passos_) if passos_ else 0.0


def zerar(argv):
    if argv:
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)


def nosso(tipo, ajuste, contas=None):
    zerar(ajuste.get("zerar"))
    conta = ContaDeCPU()
    conta.comecar()
    (r,) = rodar([(tipo, ajuste["ip"])])
    if contas is not None:
        contas.append(conta.parar())
    if r["ultima"] != "Pronto!":
        sys.exit(f"medir: a instalação {tipo} em {ajuste['ip']} não terminou em \"Pronto!\": {' | '.join(r['linhas'][-3:])}")
    return r["tempo"]


def puro(tipo, ajuste, contas=None):
    zerar(ajuste.get("zerar"))
    conta = ContaDeCPU()
    conta.comecar()
    inicio = time.monotonic()
    p = subprocess.run(ajuste["puro"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
    tempo = time.monotonic() - inicio
    if contas is not None:
        contas.append(conta.parar())
    if p.returncode != 0:
        sys.exit(f"medir: a ferramenta pura de {tipo} falhou ({p.returncode}): {p.stdout.decode(errors='replace')[-300:]}")
    return tempo


def cpu_mediana(contas):
    """The median CPU seconds of each party over the accounts, those above 10 ms, the rest of the machine aside."""
    nomes = {n for c in contas for n in c.contas if n != "fora da medida"}
    valores = {n: statistics.median(c.contas.get(n, 0.0) for c in contas) for n in nomes}
    return "; ".join(f"{n} {v:.2f}" for n, v in sorted(valores.items(), key=lambda par: -par[1]) if v > 0.01) or "-"


def faixa(valores, formato="{:.3f}"):
    return (f"{formato.format(statistics.median(valores))} "
            f"({formato.format(min(valores))}-{formato.format(max(valores))})")


HZ = os.sysconf("SC_CLK_TCK")
RAIZ = os.getppid()  # the bench's shell: the fakes and the installer descend from it


def processos():
    """Every process's parent, command line and CPU ticks (its own, and its waited-for children's)."""
    tabela = {}
    for nome in os.listdir("/proc"):
        if not nome.isdigit():
            continue
        try:
            campos = open(f"/proc/{nome}/stat").read().rsplit(")", 1)[1].split()
            linha = open(f"/proc/{nome}/cmdline", "rb").read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        tabela[int(nome)] = (int(campos[1]), linha, int(campos[11]) + int(campos[12]), int(campos[13]) + int(campos[14]))
    return tabela


def maquina():
    campos = [int(c) for c in open("/proc/stat").readline().split()[1:]]
    return sum(campos), campos[3] + campos[4]  # all ticks, idle ones (idle + iowait)


def grupo(pid, tabela):
    """Whose CPU a process spends, or None when it is not part of the measure."""
    if pid == os.getpid():
        return "esta medida"
    linha = tabela[pid][1]
    # The adb server leaves its parent: it is known by its port, the one the bench gives it.
    if "fork-server" in linha and "15037" in linha:
        return "servidor adb"
    acima, vistos = pid, 0
    while acima not in (RAIZ, 0, 1) and acima in tabela and vistos < 64:
        acima, vistos = tabela[acima][0], vistos + 1
    if acima != RAIZ:
        return None
    if "sshd" in linha:
        return "sshd das LG"
    if "adbd.py" in linha:
        return "adbd.py das Android"
    for nome, qual in (("fake-portal", "portal falso"), ("fake-tvs", "Roku falsas"), ("fake-lg", "chave das LG")):
        if nome in linha:
            return qual
    return "outros da medida"


class ContaDeCPU:
    """CPU seconds per party between start() and stop(): the installer (and, apart, the programs it
    ran and waited for, such as adb), each kind of fake, this measure, and the rest of the machine
    (other programs, and kernel work charged to no process); and the mean of idle cores."""

    def comecar(self):
        self.antes, self.maquina_antes, self.em = processos(), maquina(), time.monotonic()

    def parar(self):
        depois, (total, ocioso), duracao = processos(), maquina(), time.monotonic() - self.em
        contas = {}
        for pid, (_, _, proprio, filhos) in depois.items():
            qual = "instalador" if pid == instalador_pid else grupo(pid, depois)
            if qual is None:
                continue
            _, _, proprio0, filhos0 = self.antes.get(pid, (0, "", 0, 0))
            if qual == "instalador":
                contas["instalador"] = (proprio - proprio0) / HZ
                contas["programas do instalador"] = (filhos - filhos0) / HZ
            else:
                contas[qual] = contas.get(qual, 0.0) + (proprio + filhos - proprio0 - filhos0) / HZ
        ocupado = (total - ocioso - self.maquina_antes[0] + self.maquina_antes[1]) / HZ
        contas["fora da medida"] = max(0.0, ocupado - sum(contas.values()))
        self.contas = contas
        self.ociosos = (ocioso - self.maquina_antes[1]) / HZ / duracao if duracao > 0 else 0.0
        return self

    def texto(self):
        ordem = sorted(self.contas.items(), key=lambda par: -par[1])
        return ("; ".join(f"{nome} {valor:.2f}" for nome, valor in ordem) +
                f" s; núcleos ociosos em média {self.ociosos:.1f} de {os.cpu_count()}")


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
    nossos, puros, razoes, cpu_nossa, cpu_pura = [], [], [], [], []
    for i in range(pares):
        if i % 2 == 0:
            a = nosso(tipo, ajuste, cpu_nossa)
            b = puro(tipo, ajuste, cpu_pura)
        else:
            b = puro(tipo, ajuste, cpu_pura)
            a = nosso(tipo, ajuste, cpu_nossa)
        nossos.append(a)
        puros.append(b)
        razoes.append(a / b)
    print(f"  {tipo:8} {faixa(nossos):>22} {faixa(puros):>22} {faixa(razoes, '{:.2f}'):>18}")
    # On a real shop each set works on its own processor; here the fakes share the installer's.
    print(f"           CPU por instalação, mediana (s): nossa: {cpu_mediana(cpu_nossa)}")
    print(f"           ferramenta pura (\"esta medida\" é a ferramenta): {cpu_mediana(cpu_pura)}")

if config.get("so"):
    sys.exit(0)
rodadas = int(config.get("rodadas", 3))
loja = config["loja"]
tipos_da_loja = list(dict.fromkeys(tipo for tipo, _, _ in loja))


def faixa_de(tempos):
    return f"{statistics.median(tempos):.3f} (até {max(tempos):.3f})"


def loja_de_uma_vez(sets, senhas=None):
    """Resets `sets`, then installs on all of them at once; the results and the CPU account."""
    for _, _, argv in sets:
        zerar(argv)
    conta = ContaDeCPU()
    conta.comecar()
    resultados = rodar([(tipo, ip) for tipo, ip, _ in sets], senhas)
    return resultados, conta.parar()


def passos_por_tipo(lista_de_resultados):
    """For each type and step text, the step's durations over every install of the list."""
    por = {}
    for resultados in lista_de_resultados:
        for r in resultados:
            for texto, duracao in r["passos"]:
                por.setdefault(r["tipo"], {}).setdefault(texto, []).append(duracao)
    return por


def nao_prontas(resultados):
    return [r for r in resultados if r["ultima"] != "Pronto!"]


print(f"\n{len(loja)} TVs ao mesmo tempo, {rodadas} rodadas (cada uma contra a mais lenta sozinha da rodada); "
      f"antes, em cada rodada, as TVs de cada tipo juntas, só elas:")
razoes, paredes, falhas, cpus, espacos, aceitas = [], [], [], [], [], []
so_do_tipo, na_loja, sozinhas_todas = {}, {}, {}
resultados_sozinhas, resultados_lojas = [], []
cpu_sozinha = {}
for rodada in range(rodadas):
    sozinhas = {}
    for tipo, ajuste in config["tipos"].items():
        zerar(ajuste.get("zerar"))
        conta = ContaDeCPU()
        conta.comecar()
        (r,) = rodar([(tipo, ajuste["ip"])])
        cpu_sozinha.setdefault(tipo, []).append(conta.parar())
        resultados_sozinhas.append([r])
        falhas += nao_prontas([r])
        sozinhas[tipo] = r["tempo"]
        sozinhas_todas.setdefault(tipo, []).append(r["tempo"])
    for tipo in tipos_da_loja:
        so, _ = loja_de_uma_vez([s for s in loja if s[0] == tipo])
        falhas += nao_prontas(so)
        so_do_tipo.setdefault(tipo, []).append(max(r["tempo"] for r in so))
    resultados, conta = loja_de_uma_vez(loja)
    resultados_lojas.append(resultados)
    cpus.append(conta)
    espacos.append(espacamento(resultados))
    aceitas.append(max(r["aceita"] for r in resultados))
    parede = max(r["tempo"] for r in resultados)
    mais_lenta = max(sozinhas.items(), key=lambda par: par[1])
    paredes.append(parede)
    razoes.append(parede / mais_lenta[1])
    prontas = sum(1 for r in resultados if r["ultima"] == "Pronto!")
    print(f"  rodada {rodada + 1}: {prontas}/{len(resultados)} \"Pronto!\", parede {parede:.3f} s; "
          f"a mais lenta sozinha ({mais_lenta[0]}) {mais_lenta[1]:.3f} s; razão {parede / mais_lenta[1]:.2f}")
    por_tipo = {}
    for r in resultados:
        por_tipo.setdefault(r["tipo"], []).append(r["tempo"])
    for tipo, t in por_tipo.items():
        na_loja.setdefault(tipo, []).append(max(t))
    print("    na loja: " + "; ".join(f"{tipo} {faixa_de(t)} s (sozinha {sozinhas[tipo]:.3f}, só as do tipo "
                                        f"{so_do_tipo[tipo][-1]:.3f})" for tipo, t in por_tipo.items()))
    print(f"    CPU durante a loja: {conta.texto()}")
    print(f"    todas as 30 tarefas aceitas até {aceitas[-1] * 1000:.0f} ms; leituras do andamento a cada "
          f"{espacos[-1] * 1000:.1f} ms (mediana)")
    falhas += nao_prontas(resultados)
for r in falhas[:10]:
    print(f"  não terminou em \"Pronto!\": {r['tipo']} {r['ip']}: {' | '.join(r['linhas'][-3:])}")
print(f"  razão da loja: {faixa(razoes, '{:.2f}')}; parede {faixa(paredes)} s; "
      f"CPU do instalador {faixa([c.contas['instalador'] for c in cpus], '{:.1f}')} s; "
      f"{'todas' if not falhas else f'{len(falhas)} instalações não'} terminaram em \"Pronto!\"")
print("  por tipo, a mais lenta de cada rodada (mediana das rodadas): sozinha / só as do tipo juntas / na loja:")
for tipo in tipos_da_loja:
    print(f"    {tipo:8} {statistics.median(sozinhas_todas[tipo]):.3f} / {statistics.median(so_do_tipo[tipo]):.3f} / "
          f"{statistics.median(na_loja[tipo]):.3f} s")
print("  CPU durante a loja, mediana das rodadas (s): " + "; ".join(
    f"{nome} {statistics.median(c.contas.get(nome, 0.0) for c in cpus):.2f}"
    for nome in sorted(cpus[0].contas, key=lambda n: -cpus[0].contas[n])) +
    f"; núcleos ociosos em média {statistics.median(c.ociosos for c in cpus):.1f} de {os.cpu_count()}")
print("  CPU de uma instalação sozinha, mediana das rodadas (s; o que passa de 0.01):")
for tipo, contas in cpu_sozinha.items():
    print(f"    {tipo:8} {cpu_mediana(contas)}")
# Where the time goes: each type's steps, as far as the grain shows them, alone and in the shop.
sozinho, na = passos_por_tipo(resultados_sozinhas), passos_por_tipo(resultados_lojas)
print(f"  passos de cada tipo, mediana em ms (sozinha -> na loja), os que passam de {GRAO * 1000:.0f} ms na loja:")
for tipo in tipos_da_loja:
    for texto, duracoes in na.get(tipo, {}).items():
        if statistics.median(duracoes) > GRAO:
            antes = sozinho.get(tipo, {}).get(texto)
            antes_txt = f"{statistics.median(antes) * 1000:5.0f}" if antes else "    -"
            print(f"    {tipo:8} {antes_txt} -> {statistics.median(duracoes) * 1000:5.0f}  {texto}")

# "Atualizar todas": the two reads the page makes before the batch, then one install per card.
print(f"\n\"Atualizar todas\" com as senhas guardadas nesta execução:")
sozinhas = {tipo: nosso(tipo, ajuste) for tipo, ajuste in config["tipos"].items()}
leitor = Cliente()
lembradas = {t["ip"]: t for t in leitor.pedir("GET", "api/lembradas").get("tvs", [])}
guardadas = set(leitor.pedir("GET", "api/senhas-guardadas").get("ips", []))
leitor.fechar()
lote = [(tipo, ip, argv) for tipo, ip, argv in loja if lembradas.get(ip, {}).get("tipo") == tipo]
sem_senha = [ip for tipo, ip, _ in lote if tipo != "android" and ip not in guardadas]
print(f"  {len(lembradas)} TVs lembradas; {len(lote)} da loja no lote; {len(guardadas)} senhas guardadas"
      + (f"; sem senha guardada: {', '.join(sem_senha)}" if sem_senha else ""))
do_lote = Amostrador()
do_lote.start()
resultados, conta = loja_de_uma_vez(lote, senhas={ip: "" for _, ip, _ in lote})
do_lote.parar.set()
do_lote.join()
parede = max(r["tempo"] for r in resultados) if resultados else 0.0
mais_lenta = max(sozinhas.items(), key=lambda par: par[1])
prontas = sum(1 for r in resultados if r["ultima"] == "Pronto!")
print(f"  {prontas}/{len(loja)} \"Pronto!\", parede {parede:.3f} s; a mais lenta sozinha ({mais_lenta[0]}) "
      f"{mais_lenta[1]:.3f} s; razão {parede / mais_lenta[1]:.2f}; CPU do instalador {conta.contas['instalador']:.1f} s")
por_tipo = {}
for r in resultados:
    por_tipo.setdefault(r["tipo"], []).append(r["tempo"])
print("    no lote: " + "; ".join(f"{tipo} {faixa_de(t)} s (sozinha {sozinhas[tipo]:.3f})" for tipo, t in por_tipo.items()))
print(f"    CPU durante o lote: {conta.texto()}")
if resultados:
    print(f"    todas as tarefas aceitas até {max(r['aceita'] for r in resultados) * 1000:.0f} ms; leituras do andamento "
          f"a cada {espacamento(resultados) * 1000:.1f} ms (mediana)")
print(f"  pico durante o lote: residente {do_lote.picos['VmRSS'] / 1024:.1f} MiB, anônima {do_lote.picos['RssAnon'] / 1024:.1f} MiB; "
      f"{do_lote.picos['Threads']} fios; {do_lote.picos['fd']} descritores")
depois_do_lote = {t["ip"]: t for t in Cliente().pedir("GET", "api/lembradas").get("tvs", [])}
registradas = sum(1 for _, ip, _ in lote if (depois_do_lote.get(ip, {}).get("instalacao") or {}).get("resultado") == "Pronto!")
print(f"  {registradas}/{len(lote)} cartões lembrados com a última instalação \"Pronto!\"")
for r in nao_prontas(resultados)[:10]:
    print(f"  não terminou em \"Pronto!\": {r['tipo']} {r['ip']}: {' | '.join(r['linhas'][-3:])}")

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
