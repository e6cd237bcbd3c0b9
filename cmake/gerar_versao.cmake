# Writes the version header into QRV_GERADO/qrv/versao.h: `cmake -DQRV_GERADO=DIR -P this-file`
# for builds without a CMake tree; the CMake tree does the same at configure time.
include(${CMAKE_CURRENT_LIST_DIR}/versao.cmake)
configure_file(${CMAKE_CURRENT_LIST_DIR}/versao.h.in ${QRV_GERADO}/qrv/versao.h @ONLY)
