#include "shell/despacho.h"

#include "base/texto.h"

namespace qrv::shell {

namespace {

constexpr const char* kRokuSoTV = "na Roku só o Quorvanos na TV tem versão: marque ele em O que instalar";
constexpr const char* kSemVersaoLG = ": não tem versão para LG.";
constexpr const char* kNenhumComLG = "os apps escolhidos não têm versão para LG";
constexpr const char* kNaoInstalei = "não instalei: %s";

Resultado<> instalarNaRoku(const pedidoDeInstalacao& pedido, const std::vector<portal::appDaTV>& apps,
                           const Instaladores& instaladores, const Relatar& relatar) {
  for (const auto& app : apps) {
    if (app.Chave == portal::kChaveTV) return instaladores.roku(pedido.IP, pedido.Senha, relatar);
  }
  return falha(kRokuSoTV);
}

// One app's failure does not stop the others; the error at the end names every app that failed.
Resultado<> instalarNaLG(const pedidoDeInstalacao& pedido, const std::vector<portal::appDaTV>& apps,
                         const Instaladores& instaladores, const Relatar& relatar) {
  bool tentou = false;
  std::string falharam;
  for (const auto& app : apps) {
    if (!app.LG || app.Ipk.empty()) {
      relatar(app.Nome + kSemVersaoLG);
      continue;
    }
    tentou = true;
    if (auto feito = instaladores.lg(pedido.IP, pedido.Senha, relatar, app); !feito) {
      relatar(app.Nome + ": " + feito.error().texto);
      falharam += (falharam.empty() ? "" : ", ") + app.Nome;
    } else if (!app.Dica.empty()) {
      relatar(app.Nome + ": " + app.Dica);
    }
  }
  if (!tentou) return falha(kNenhumComLG);
  if (!falharam.empty()) return falha(formatar(kNaoInstalei, falharam.c_str()));
  return {};
}

}  // namespace

Trabalho trabalhoDeInstalacao(const pedidoDeInstalacao& pedido, std::vector<portal::appDaTV> apps,
                              Instaladores instaladores) {
  return [pedido, apps = std::move(apps), instaladores = std::move(instaladores)](const Relatar& relatar) -> Resultado<> {
    if (pedido.Tipo == "roku") return instalarNaRoku(pedido, apps, instaladores, relatar);
    if (pedido.Tipo == "lg") return instalarNaLG(pedido, apps, instaladores, relatar);
    return instaladores.android(pedido.IP, pedido.Porta, pedido.Codigo, apps, relatar);
  };
}

}  // namespace qrv::shell
