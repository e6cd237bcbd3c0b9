#pragma once

#include <string>
#include <string_view>

// Where the publisher's portal lives, and the addresses built on it.
namespace qrv::portal {

// Compiled-in base address; QRV_PORTAL (when set and non-empty) replaces it, for tests and staging.
inline constexpr std::string_view kPortalPadrao = "https://quorvanos.com.br";

// Paths on the portal.
inline constexpr std::string_view kCaminhoCatalogo = "/downloads/apps-da-tv.json";
inline constexpr std::string_view kCaminhoApk = "/downloads/tv/baixar";
inline constexpr std::string_view kCaminhoIpk = "/uploads/quorvanos-na-tv-lg.ipk";
inline constexpr std::string_view kCaminhoVersaoLG = "/uploads/quorvanos-na-tv-lg.json";
inline constexpr std::string_view kCaminhoVersaoRoku = "/uploads/quorvanos-na-tv-roku.json";
inline constexpr std::string_view kCaminhoZipRoku = "/uploads/quorvanos-na-tv-roku.zip";
inline constexpr std::string_view kCaminhoInstaladorMac = "/downloads/instalador_tv/baixar/mac";
inline constexpr std::string_view kCaminhoInstaladorLinux = "/downloads/instalador_tv/baixar/linux";

// The portal's base address followed by `caminho` (which starts with "/"). QRV_PORTAL is read at
// every call, so a test can point a running process at a fake portal.
std::string enderecoDoPortal(std::string_view caminho);

// "/downloads/" + pasta + "/versao.json" on the portal.
std::string enderecoDaVersao(std::string_view pasta);

// The default address of the main app's Android package: the portal's kCaminhoApk unless
// definirApkPadrao replaced it. Safe to call from any thread.
std::string apkPadrao();

// Replaces the default APK address (start-up passes QRV_APK when it is non-empty). An empty text
// restores the built-in value.
void definirApkPadrao(std::string endereco);

// Whether the default APK address differs from its built-in value. Setting it to the built-in
// address itself counts as not replaced.
bool apkSubstituido();

// "<endereco> respondeu <status>": a portal answer whose status is not the one asked for.
std::string respondeu(std::string_view endereco, long status);

// Whether the text is `respondeu`'s for a 404: the file is not on the portal, the one failure for
// which the user is sent to check what was published.
bool respondeu404(std::string_view texto);

}  // namespace qrv::portal
