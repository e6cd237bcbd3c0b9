#!/usr/bin/env python3
"""Drives one running installer through its local API as the page does, and measures it.

    medir.py PAGINA PID SOZINHAS LOJA

PAGINA is the page address, PID the installer's process. SOZINHAS and LOJA are comma-separated
lists of TIPO@IP: the sets installed one at a time first (one per type: the single installs),
then all the LOJA sets at once. Every install posts /api/instalar and polls /api/andamento once a
second, as the page does; /api/vivo goes every 20 s. Prints one table."""
import http.client, json, os, sys, threading, time
from urllib.parse import urlsplit

SENHAS = {"lg": "QWERTY", "roku": "1234", "android": ""}
pagina = urlsplit(sys.argv[1])
pid = int(sys.argv[2])
sozinhas = [p.split("@") for p in sys.argv[3].split(",")]
loja = [p.split("@") for p in sys.argv[4].split(",")]


def pedir(metodo, rota, corpo=None):
    conexao = http.client.HTTPConnection(pagina.hostname, pagina.port, timeout=30)
    cabecalhos = {"X-Qrv": "1", "Content-Type": "application/json"}
    conexao.request(metodo, pagina.path + rota, body=None if corpo is None else json.dumps(corpo), headers=cabecalhos)
    resposta = conexao.getresponse()
    texto = resposta.read()
    conexao.close()
    return json.loads(texto) if resposta.status == 200 and texto else {}


def descritores():
    return len(os.listdir(f"/proc/{pid}/fd"))


def alvos():
    """What each open descriptor points at, to tell which ones outlived the installs."""
    nomes = []
    for fd in sorted(os.listdir(f"/proc/{pid}/fd"), key=int):
        try:
            nomes.append(os.readlink(f"/proc/{pid}/fd/{fd}"))
        except OSError:
            pass
    return nomes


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


LIMITE_DE_UMA_INSTALACAO = 11 * 60


def instalar(tipo, ip, inicio, resultados):
    tarefa = pedir("POST", "api/instalar",
                   {"IP": ip, "Tipo": tipo, "Senha": SENHAS[tipo], "Porta": "", "Codigo": "", "Apps": ["tv"]})
    if not tarefa.get("id"):
        resultados.append((tipo, ip, "sem tarefa", time.monotonic() - inicio, [str(tarefa)]))
        return
    # An install's own limit is ten minutes; a task that outlasts it counts as failed.
    while time.monotonic() - inicio < LIMITE_DE_UMA_INSTALACAO:
        time.sleep(1)
        andamento = pedir("GET", "api/andamento?id=" + str(tarefa["id"]))
        if andamento.get("fim"):
            linhas = andamento.get("linhas", [])
            resultados.append((tipo, ip, linhas[-1] if linhas else "", time.monotonic() - inicio, linhas))
            return
    resultados.append((tipo, ip, "sem fim", time.monotonic() - inicio, []))


def rodar(sets):
    resultados, fios = [], []
    inicio = time.monotonic()
    for tipo, ip in sets:
        fio = threading.Thread(target=instalar, args=(tipo, ip, inicio, resultados))
        fio.start()
        fios.append(fio)
    for fio in fios:
        fio.join()
    return resultados


def vivo(parar):
    while not parar.wait(20):
        pedir("POST", "api/vivo", {})


amostrador = Amostrador()
amostrador.start()
parar_vivo = threading.Event()
threading.Thread(target=vivo, args=(parar_vivo,), daemon=True).start()
time.sleep(1)
ocioso = descritores()
alvos_ociosos = alvos()

sos = {}
for tipo, ip in sozinhas:
    (r,) = rodar([(tipo, ip)])
    sos[tipo] = r
cpu_antes = cpu()
inicio = time.monotonic()
resultados = rodar(loja)
parede = max(r[3] for r in resultados)
cpu_loja = cpu() - cpu_antes

depois = descritores()
for _ in range(100):
    if depois <= ocioso:
        break
    time.sleep(0.1)
    depois = descritores()
parar_vivo.set()
amostrador.parar.set()
amostrador.join()

print("instalações sozinhas (uma por tipo, antes da loja):")
for tipo, r in sos.items():
    print(f"  {tipo:8} {r[3]:6.1f} s  {r[2]}")
mais_lenta = max(sos.values(), key=lambda r: r[3])
print(f"\n30 TVs ao mesmo tempo (andamento lido a cada 1 s, como a página):")
print(f"  {'tipo':8} {'Pronto!':>8} {'primeira':>9} {'última':>8}")
for tipo in ("android", "roku", "lg"):
    do_tipo = [r for r in resultados if r[0] == tipo]
    prontas = sum(1 for r in do_tipo if r[2] == "Pronto!")
    print(f"  {tipo:8} {prontas:>3}/{len(do_tipo):<4} {min(r[3] for r in do_tipo):8.1f}s {max(r[3] for r in do_tipo):7.1f}s")
prontas = sum(1 for r in resultados if r[2] == "Pronto!")
print(f"  {'todas':8} {prontas:>3}/{len(resultados):<4}")
for r in resultados:
    if r[2] != "Pronto!":
        print(f"  falhou {r[0]} {r[1]}: {' | '.join(r[4][-3:])}")
print(f"\ntempo de parede, do primeiro POST ao último \"Pronto!\": {parede:.1f} s")
print(f"a mais lenta sozinha ({mais_lenta[0]}): {mais_lenta[3]:.1f} s; razão {parede / mais_lenta[3]:.2f} (meta: até 1,2)")
p = amostrador.picos
print(f"pico do instalador: residente {p['VmRSS'] / 1024:.1f} MiB, anônima {p['RssAnon'] / 1024:.1f} MiB (meta: < 100 MiB); "
      f"{p['Threads']} fios; {p['fd']} descritores")
print(f"CPU do instalador nas 30: {cpu_loja:.1f} s; no processo todo: {cpu():.1f} s")
print(f"descritores: {ocioso} ocioso antes, {depois} depois de 10 s (meta: de volta ao ocioso)")
if depois > ocioso:
    sobra = alvos()
    for alvo in alvos_ociosos:
        if alvo in sobra:
            sobra.remove(alvo)
    print("  a mais: " + ", ".join(sobra))
