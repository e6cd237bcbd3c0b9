# The installer's version, in this one place: the text shown, answered to "--versao" and compared
# with a new build's, and the number the portal's published "numero" is compared with. Raise both
# together. Read before project() and by scripts that compile without a CMake tree.
set(QRV_VERSAO 1.9)
set(QRV_NUMERO 10)
