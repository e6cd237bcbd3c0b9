# Install-time step on Linux: the desktop entry (XDG) and its icon, so the installer appears in
# the desktop's application menu. The per-user default prefix (~/.local/opt) is not a folder the
# desktop reads, so there the entry goes to ~/.local/share beside it; any other prefix gets
# <prefix>/share. Paths are those of the install prefix, DESTDIR aside.
# Expects QRV_FONTE (this folder), QRV_ICONE_PNG (the built 256-pixel icon) and QRV_SAIDA (a
# folder of the build tree to write the entry in first).
set(prefixo "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/+$" "" prefixo "${prefixo}")
if(prefixo MATCHES "/\\.local/opt$")
  string(REGEX REPLACE "/opt$" "/share" dados "${prefixo}")
else()
  set(dados "${prefixo}/share")
endif()

set(icones "${dados}/icons/hicolor")
set(programa "${prefixo}/quorvanos-tv/bin/quorvanos-tv")

# The Exec key quotes its argument and escapes within the quotes ", `, $ and \ with a backslash;
# the file's own string escaping then doubles every backslash; a literal % is written %%.
string(REPLACE "\\" "\\\\" exec "${programa}")
string(REPLACE "\"" "\\\"" exec "${exec}")
string(REPLACE "`" "\\`" exec "${exec}")
string(REPLACE "$" "\\$" exec "${exec}")
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "%" "%%" exec "${exec}")
set(QRV_EXEC "\"${exec}\"")
set(icone "${icones}/scalable/apps/br.com.bravelume.tv.svg")
string(REPLACE "\\" "\\\\" QRV_ICONE "${icone}")

set(temporario "${QRV_SAIDA}/br.com.bravelume.tv.desktop")
configure_file("${QRV_FONTE}/quorvanos-tv.desktop.in" "${temporario}" @ONLY)
file(INSTALL "${temporario}" DESTINATION "$ENV{DESTDIR}${dados}/applications")
file(INSTALL "${QRV_FONTE}/icone/quorvanos-tv.svg" DESTINATION "$ENV{DESTDIR}${icones}/scalable/apps"
     RENAME br.com.bravelume.tv.svg)
file(INSTALL "${QRV_ICONE_PNG}" DESTINATION "$ENV{DESTDIR}${icones}/256x256/apps" RENAME br.com.bravelume.tv.png)
