#include "android/rodar.h"

#include "base/processo.h"
#include "base/texto.h"

namespace qrv::android {

namespace {

constexpr const char* kSemResposta = "o adb ficou %s sem responder ao %s";
constexpr const char* kTerminouCom = "o adb terminou com o código %d";
constexpr const char* kInterrompido = "o adb foi interrompido antes de responder";

std::chrono::milliseconds limiteDe(Limite prazo, const Tempos& tempos) {
  switch (prazo) {
    case Limite::Conexao: return tempos.Conexao;
    case Limite::Servidor: return tempos.Servidor;
    case Limite::NaTV: return tempos.NaTV;
    case Limite::Instalacao: return tempos.Instalacao;
    case Limite::Versao: return tempos.Versao;
  }
  return tempos.Servidor;
}

// "30 segundos", "10 minutos"; tests' shortened limits in milliseconds.
std::string duracao(std::chrono::milliseconds tempo) {
  long long ms = tempo.count();
  if (ms >= 60000 && ms % 60000 == 0) return formatar(ms == 60000 ? "%lld minuto" : "%lld minutos", ms / 60000);
  if (ms >= 1000 && ms % 1000 == 0) return formatar(ms == 1000 ? "%lld segundo" : "%lld segundos", ms / 1000);
  return formatar("%lld milissegundos", ms);
}

}  // namespace

Resultado<std::string> rodarAdb(const std::string& adb, const Comando& comando, const Tempos& tempos) {
  std::vector<std::string> linha{adb};
  linha.insert(linha.end(), comando.Args.begin(), comando.Args.end());
  const auto limite = limiteDe(comando.Prazo, tempos);
  auto saida = processo::rodar(linha, limite, {kServidorNestaMaquina}, comando.Entrada);
  if (!saida) return std::unexpected(saida.error());
  if (saida->Esgotado) {
    return falha(formatar(kSemResposta, duracao(limite).c_str(), std::string(comando.Passo).c_str()));
  }
  std::string texto(aparar(saida->Texto));
  if (!texto.empty() || saida->Status == 0) return texto;
  if (saida->Status < 0) return std::string(kInterrompido);
  return formatar(kTerminouCom, saida->Status);
}

}  // namespace qrv::android
