# Turns a file into a C++ source that holds its bytes: cmake -DENTRADA=... -DSAIDA=... -DNOME=... -P
file(READ "${ENTRADA}" conteudo HEX)
string(LENGTH "${conteudo}" tamanho)
math(EXPR tamanho "${tamanho} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${conteudo}")
file(WRITE "${SAIDA}.tmp"
  "#include <string_view>\n"
  "namespace qrv::shell {\n"
  "static const char kBytes[] = {${bytes} 0};\n"
  "std::string_view ${NOME}() { return std::string_view(kBytes, ${tamanho}); }\n"
  "}\n")
file(RENAME "${SAIDA}.tmp" "${SAIDA}")
