#!/usr/bin/env bash
# Builds the fuzz targets in build/fuzz and runs each, one after the other, for the given seconds
# (default 60), printing executions per second and every crash with its input.
#   bench/fuzz/run.sh [seconds] [target ...]    targets without the "fuzz_" prefix; default all
# QRV_FUZZ_JUNTOS=N runs N targets at a time (default 1; mind a shared machine's cores).
# Not part of CI. The run happens inside scripts/isolado, like every run of the program's code.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/../.." && pwd)
segundos=${1:-60}
[[ $# -gt 0 ]] && shift
alvos=("$@")
[[ ${#alvos[@]} -eq 0 ]] && alvos=(pedido ssdp descricao ficha catalogo versao adb_mdns adb_estado adb_versoes adb_dono
                                   chave ipk luna tokens desafio pagina_roku zip adb_leitura roku_resposta versao_nova
                                   chaves_de_host servidor http_cliente linha_da_busca compartilhado)

# Setup of its own (never part of scripts/setup): libstdc++ 12 gives std::expected to clang 16
# and later only, so Debian's clang 16 and its runtime (libFuzzer) are used.
if ! command -v clang++-16 >/dev/null || ! compgen -G "/usr/lib/llvm-16/lib/clang/16/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null; then
  sudo=""; [[ $(id -u) != 0 ]] && sudo=sudo
  $sudo apt-get install -y -q clang-16 libclang-rt-16-dev
fi

arvore="$raiz/build/fuzz"
if [[ ! -f "$arvore/build.ninja" ]]; then
  CXX=clang++-16 cmake -S "$raiz" -B "$arvore" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQRV_FUZZ=ON
fi
cmake --build "$arvore" --target "${alvos[@]/#/fuzz_}" -j2

dicionario() {
  case "$1" in
    pedido | catalogo | versao | tokens) echo json ;;
    descricao | ficha) echo xml ;;
    adb_*) echo adb ;;
    servidor | http_cliente) echo http ;;
    linha_da_busca) echo json ;;
    pagina_roku) echo pagina ;;
    ssdp | desafio | luna | chave) echo "$1" ;;
  esac
}

# Leaks inside system libraries that no caller can mend; each is explained in the file.
export LSAN_OPTIONS="suppressions=$raiz/bench/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

# One target's run; its report goes to its own folder, its summary line to resumo.txt there.
rodar() {
  local alvo=$1
  local trabalho="$arvore/corpus/$alvo"   # what the run finds; the seeds in the repository stay as they are
  local achados="$arvore/achados/$alvo"
  mkdir -p "$trabalho" "$achados"
  local opcoes=(-max_total_time="$segundos" -print_final_stats=1 -timeout=10 -artifact_prefix="$achados/")
  local d
  d=$(dicionario "$alvo")
  [[ -n "$d" ]] && opcoes+=(-dict="$raiz/bench/fuzz/dicionarios/$d.dict")
  # Their servers' threads outlive an input by design, and would pass for its leaks.
  case "$alvo" in servidor | http_cliente | compartilhado) opcoes+=(-detect_leaks=0) ;; esac
  local registro="$achados/ultimo.log"
  # Seeds: the target's own, and the captured answers the ordinary tests read, used where they lie.
  local sementes=()
  [[ -d "$raiz/bench/fuzz/corpus/$alvo" ]] && sementes+=("$raiz/bench/fuzz/corpus/$alvo")
  case "$alvo" in
    adb_*) sementes+=("$raiz/tests/fixtures/adb") ;;
    pagina_roku) sementes+=("$raiz/tests/fixtures/roku") ;;
  esac
  local status=0
  "$raiz/scripts/isolado" "$arvore/bench/fuzz/fuzz_$alvo" "${opcoes[@]}" "$trabalho" "${sementes[@]}" \
    >"$registro" 2>&1 || status=$?
  local execucoes porSegundo memoria linha
  execucoes=$(sed -n 's/^stat::number_of_executed_units: *//p' "$registro" | tail -1)
  porSegundo=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$registro" | tail -1)
  memoria=$(sed -n 's/^stat::peak_rss_mb: *//p' "$registro" | tail -1)
  linha=$(printf '%-14s %12s execs %8s exec/s %6s MB' "$alvo" "${execucoes:-?}" "${porSegundo:-?}" "${memoria:-?}")
  {
    echo "== fuzz_$alvo: ${segundos}s"
    if [[ $status -ne 0 ]]; then
      linha+="  FALHOU (status $status)"
      grep -E "ERROR: |SUMMARY: |runtime error|^    #[0-9]" "$registro" | head -30 || true
      for entrada in "$achados"/crash-* "$achados"/leak-* "$achados"/timeout-* "$achados"/oom-*; do
        [[ -f "$entrada" ]] || continue
        echo "-- input $entrada:"
        od -A d -c "$entrada" | head -20
      done
    fi
    echo "$linha"
  } >"$achados/relato.txt"
  echo "$linha" >"$achados/resumo.txt"
  return $status
}

juntos=${QRV_FUZZ_JUNTOS:-1}
emCurso=0
for alvo in "${alvos[@]}"; do
  if [[ $emCurso -ge $juntos ]]; then
    wait -n || true
    emCurso=$((emCurso - 1))
  fi
  rodar "$alvo" &
  emCurso=$((emCurso + 1))
done
wait || true

resumo=()
falhas=0
for alvo in "${alvos[@]}"; do
  cat "$arvore/achados/$alvo/relato.txt"
  linha=$(cat "$arvore/achados/$alvo/resumo.txt")
  [[ $linha == *FALHOU* ]] && falhas=$((falhas + 1))
  resumo+=("$linha")
done

echo
echo "== summary (${segundos}s per target)"
printf '%s\n' "${resumo[@]}"
exit $((falhas > 0))
