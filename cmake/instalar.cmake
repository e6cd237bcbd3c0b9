# The install recipe. Linux: one folder, "quorvanos-tv", holding bin/quorvanos-tv and the mark that
# tells the self-update this folder is the unit it swaps. macOS: the bundle "Quorvanos na TV.app",
# with the Homebrew libraries the program links copied inside and signed ad hoc; on Linux also a
# desktop entry with the icon, so the desktop's application menu lists it.
# std::expected and the C++23 library need macOS 13's libc++.
set(QRV_MACOS_MINIMO 13.0)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Info.plist.in ${CMAKE_BINARY_DIR}/Info.plist @ONLY)
include(${CMAKE_CURRENT_LIST_DIR}/icone.cmake)

# The self-update renames the installed unit, so it must live where the user may write.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  if(APPLE)
    set(CMAKE_INSTALL_PREFIX "/Applications" CACHE PATH "Install prefix" FORCE)
  else()
    set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local/opt" CACHE PATH "Install prefix" FORCE)
  endif()
endif()

if(APPLE)
  set(QRV_APP "Quorvanos na TV.app")
  # scripts/app-macos links one architecture per build tree and joins them outside CMake; the
  # tree that installs the bundle is handed the joined binary in place of its own.
  set(QRV_MACOS_UNIVERSAL "" CACHE FILEPATH "Universal binary to install instead of the target's own")
  # An OpenSSL built with no-module carries its legacy provider inside libcrypto: no module file
  # to copy into the bundle.
  option(QRV_OPENSSL_LEGACY_BUILTIN "libcrypto holds OpenSSL's legacy provider" OFF)
  if(QRV_MACOS_UNIVERSAL)
    install(PROGRAMS ${QRV_MACOS_UNIVERSAL} DESTINATION "${QRV_APP}/Contents/MacOS" RENAME quorvanos-tv)
  else()
    install(TARGETS quorvanos-tv RUNTIME DESTINATION "${QRV_APP}/Contents/MacOS")
  endif()
  install(FILES ${CMAKE_BINARY_DIR}/Info.plist DESTINATION "${QRV_APP}/Contents")
  install(FILES ${QRV_ICNS} DESTINATION "${QRV_APP}/Contents/Resources")
  install(CODE "set(QRV_APP_DIR \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QRV_APP}\")
set(QRV_LEGADO_EMBUTIDO ${QRV_OPENSSL_LEGACY_BUILTIN})")
  install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/montar_app.cmake)
else()
  install(TARGETS quorvanos-tv RUNTIME DESTINATION quorvanos-tv/bin)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/quorvanos-tv.instalacao DESTINATION quorvanos-tv)
  install(CODE "set(QRV_FONTE \"${CMAKE_CURRENT_LIST_DIR}\")
set(QRV_ICONE_PNG \"${QRV_ICONE_PNG}\")
set(QRV_SAIDA \"${QRV_ICONE_DIR}\")")
  install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/atalho.cmake)
endif()
