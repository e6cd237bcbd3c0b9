set(QRV_MACOS_ARQ aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
