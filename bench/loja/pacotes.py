#!/usr/bin/env python3
"""Writes the three packages the shop benchmark serves, at realistic sizes, into a folder:
tv.apk (~30 MiB zip the fake adb reads its package lines from), tv.ipk (~20 MiB webOS ar
archive) and roku.zip (~4 MiB zip). Random bytes, so no step can shrink them."""
import gzip, io, os, sys, tarfile, zipfile

MIB = 1024 * 1024


def zip_com(caminho, entradas):
    with zipfile.ZipFile(caminho, "w", zipfile.ZIP_STORED) as z:
        for nome, dados in entradas:
            z.writestr(nome, dados)


def tar_gz(nome, dados, nivel):
    bruto = io.BytesIO()
    with tarfile.open(fileobj=bruto, mode="w") as t:
        info = tarfile.TarInfo(nome)
        info.size = len(dados)
        t.addfile(info, io.BytesIO(dados))
    return gzip.compress(bruto.getvalue(), compresslevel=nivel)


def membro_ar(nome, dados):
    cabecalho = f"{nome + '/':<16}{0:<12}{0:<6}{0:<6}{'100644':<8}{len(dados):<10}`\n".encode()
    return cabecalho + dados + (b"\n" if len(dados) % 2 else b"")


def main(pasta):
    os.makedirs(pasta, exist_ok=True)
    # The fake adb reads "package=", "versionCode=" and "versionName=" lines from the file.
    zip_com(os.path.join(pasta, "tv.apk"),
            [("AndroidManifest.txt", b"\npackage=br.com.bravelume.tv\nversionCode=321\nversionName=3.2.1\n"),
             ("classes.dex", os.urandom(30 * MIB))])
    controle = b"Package: br.com.bravelume.tv\nVersion: 3.2.1\nArchitecture: all\n"
    with open(os.path.join(pasta, "tv.ipk"), "wb") as ipk:
        ipk.write(b"!<arch>\n" + membro_ar("debian-binary", b"2.0\n") +
                  membro_ar("control.tar.gz", tar_gz("./control", controle, 9)) +
                  membro_ar("data.tar.gz", tar_gz("./usr/palm/applications/app.bin", os.urandom(20 * MIB), 1)))
    zip_com(os.path.join(pasta, "roku.zip"), [("manifest", b"title=Quorvanos\n"), ("pkg.bin", os.urandom(4 * MIB))])


if __name__ == "__main__":
    main(sys.argv[1])
