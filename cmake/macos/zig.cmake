# Cross build for macOS with Zig 0.11 (clang 16, Apple's libc headers and .tbd stubs, its own
# libc++ linked in statically, a Mach-O linker that signs arm64 output ad hoc). Included by
# zig-aarch64.cmake and zig-x86_64.cmake, which name the architecture. scripts/app-macos writes
# the compiler wrappers and the dependencies' prefix and hands both over in the environment, which
# CMake's own try_compile projects also see.
if(NOT DEFINED ENV{QRV_MACOS_FERRAMENTAS} OR NOT DEFINED ENV{QRV_MACOS_PREFIXO})
  message(FATAL_ERROR "QRV_MACOS_FERRAMENTAS and QRV_MACOS_PREFIXO must be set (scripts/app-macos sets them)")
endif()
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 22.0)  # macOS 13, the oldest the bundle declares
if(QRV_MACOS_ARQ STREQUAL "aarch64")
  set(CMAKE_SYSTEM_PROCESSOR arm64)  # Apple's name, as uname says on a Mac
else()
  set(CMAKE_SYSTEM_PROCESSOR ${QRV_MACOS_ARQ})
endif()

set(ferramentas $ENV{QRV_MACOS_FERRAMENTAS})
set(CMAKE_C_COMPILER ${ferramentas}/cc)
set(CMAKE_CXX_COMPILER ${ferramentas}/c++)
set(CMAKE_AR ${ferramentas}/ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${ferramentas}/ranlib CACHE FILEPATH "")
# The target triple in the wrappers already carries the architecture and the minimum version;
# CMake's own -arch, -isysroot and -mmacosx-version-min would only contradict it.
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "")
set(CMAKE_OSX_SYSROOT "" CACHE PATH "")
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "")

# Only the cross-built prefix is searched for libraries, headers and packages; the build
# machine's own (Linux) ones must never be picked up.
set(CMAKE_FIND_ROOT_PATH $ENV{QRV_MACOS_PREFIXO})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No debug map: ld64-style stabs would name every object file by its path on this machine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-S")
