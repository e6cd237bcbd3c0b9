#!/usr/bin/env python3
"""A television's adb daemon on one loopback address, for measuring against the real adb client.

    adbd.py IP [PORT]

Speaks the adb transport protocol (CNXN without AUTH, as a set that trusts this computer; OPEN,
OKAY, WRTE, CLSE), so Debian's adb server connects to it and `adb install` streams the whole APK
over it ("exec:cmd package 'install' -S SIZE"): the bytes cross the socket and are counted, as a
set receives them. Shell commands answer with the texts of a set: pm path, dumpsys package,
appops, dpm, monkey, pm uninstall. An install records the package named by the APK's
"package=", "versionCode=" and "versionName=" lines; `pm uninstall` forgets it, so a bench can
install afresh each round. Prints "adbd pronto" once listening; serves until killed."""
import re
import socket
import struct
import sys
import threading

CNXN, OPEN, OKAY, WRTE, CLSE, AUTH = (0x4E584E43, 0x4E45504F, 0x59414B4F, 0x45545257, 0x45534C43, 0x48545541)
VERSAO = 0x01000001  # from this version on, payload checksums are not checked
MAXIMO = 1024 * 1024
FAIXA = (b"device::ro.product.name=bravia_atv;ro.product.model=BRAVIA 4K GB;ro.product.device=BRAVIA_ATV2;"
         b"features=cmd")

instalados = {}  # package -> (versionCode, versionName), shared by every connection
trava = threading.Lock()


def ler(conexao, n):
    partes, falta = [], n
    while falta:
        bloco = conexao.recv(min(falta, 1 << 20))
        if not bloco:
            raise EOFError
        partes.append(bloco)
        falta -= len(bloco)
    return b"".join(partes)


def mandar(conexao, comando, a0, a1, dados=b""):
    conexao.sendall(struct.pack("<6I", comando, a0, a1, len(dados), sum(dados) & 0xFFFFFFFF, comando ^ 0xFFFFFFFF) + dados)


def responder_shell(linha):
    # The set's sh runs "a && b" as two commands, the second only when the first succeeded; here a
    # command fails when it prints nothing (pm path of an absent package).
    saida = ""
    for comando in linha.split("&&"):
        parte = responder_um(comando)
        saida += parte
        if not parte:
            break
    return saida


def responder_um(linha):
    partes = linha.split()
    with trava:
        if partes[:2] == ["pm", "path"] and len(partes) > 2:
            return f"package:/data/app/{partes[2]}-1/base.apk\n" if partes[2] in instalados else ""
        if partes[:2] == ["dumpsys", "package"] and len(partes) > 2 and partes[2] in instalados:
            codigo, nome = instalados[partes[2]]
            return (f"Packages:\n  Package [{partes[2]}] (5d1e3a1):\n    userId=10123\n"
                    f"    versionCode={codigo} minSdk=21 targetSdk=30\n    versionName={nome}\n")
        if partes[:2] == ["pm", "uninstall"] and len(partes) > 2:
            return "Success\n" if instalados.pop(partes[2], None) else "Failure [DELETE_FAILED_INTERNAL_ERROR]\n"
    if partes[:1] == ["dpm"]:
        return f"Success: Device owner set to package ComponentInfo{{{partes[-1]}}}\nActive admin set to component {{{partes[-1]}}}\n"
    if partes[:1] == ["monkey"]:
        return "  bash arg: -p\n  bash arg: " + partes[2] + "\nEvents injected: 1\n## Network stats: elapsed time=12ms\n"
    return ""


class Fluxo:
    """One stream the host opened."""

    def __init__(self, local, remoto, servico):
        self.local, self.remoto, self.servico = local, remoto, servico
        self.falta = 0
        self.inicio = b""


def atender(conexao):
    fluxos, proximo = {}, 1
    conexao.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    try:
        while True:
            comando, a0, a1, tamanho, _, _ = struct.unpack("<6I", ler(conexao, 24))
            dados = ler(conexao, tamanho) if tamanho else b""
            if comando == CNXN:
                mandar(conexao, CNXN, VERSAO, MAXIMO, FAIXA)
            elif comando == OPEN:
                servico = dados.rstrip(b"\0").decode("utf-8", "replace")
                fluxo = Fluxo(proximo, a0, servico)
                proximo += 1
                mandar(conexao, OKAY, fluxo.local, fluxo.remoto)
                instalacao = re.match(r"exec:cmd package 'install'.* -S (\d+)", servico)
                if instalacao:
                    fluxo.falta = int(instalacao.group(1))
                    fluxos[fluxo.local] = fluxo
                    if fluxo.falta == 0:
                        terminar_instalacao(conexao, fluxo, fluxos)
                elif servico.startswith("shell:"):
                    saida = responder_shell(servico[6:]).encode()
                    if saida:
                        mandar(conexao, WRTE, fluxo.local, fluxo.remoto, saida)
                    mandar(conexao, CLSE, fluxo.local, fluxo.remoto)
                else:
                    print(f"adbd: serviço desconhecido: {servico}", file=sys.stderr, flush=True)
                    mandar(conexao, CLSE, fluxo.local, fluxo.remoto)
            elif comando == WRTE:
                fluxo = fluxos.get(a1)
                mandar(conexao, OKAY, a1, a0)
                if fluxo and fluxo.falta > 0:
                    if len(fluxo.inicio) < 65536:
                        fluxo.inicio += dados[: 65536 - len(fluxo.inicio)]
                    fluxo.falta -= len(dados)
                    if fluxo.falta <= 0:
                        terminar_instalacao(conexao, fluxo, fluxos)
            elif comando == CLSE:
                fluxos.pop(a1, None)
            # OKAY from the host acknowledges our writes; AUTH is never asked for.
    except (EOFError, ConnectionError, OSError):
        pass
    finally:
        conexao.close()


def terminar_instalacao(conexao, fluxo, fluxos):
    texto = fluxo.inicio.decode("latin-1")
    pacote = re.search(r"package=([\w.]+)", texto)
    codigo = re.search(r"versionCode=(\d+)", texto)
    nome = re.search(r"versionName=([\w.]+)", texto)
    if pacote:
        with trava:
            instalados[pacote.group(1)] = (codigo.group(1) if codigo else "1", nome.group(1) if nome else "1.0")
        saida = b"Success\n"
    else:
        saida = b"Failure [INSTALL_PARSE_FAILED_NOT_APK: Failed to parse /data/app/vmdl.tmp/base.apk]\n"
    mandar(conexao, WRTE, fluxo.local, fluxo.remoto, saida)
    mandar(conexao, CLSE, fluxo.local, fluxo.remoto)
    fluxos.pop(fluxo.local, None)


def main():
    ip, porta = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 5555
    escuta = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    escuta.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    escuta.bind((ip, porta))
    escuta.listen(16)
    print("adbd pronto", flush=True)
    while True:
        conexao, _ = escuta.accept()
        threading.Thread(target=atender, args=(conexao,), daemon=True).start()


if __name__ == "__main__":
    main()
