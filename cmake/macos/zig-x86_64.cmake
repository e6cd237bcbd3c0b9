set(QRV_MACOS_ARQ x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
