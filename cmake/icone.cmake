# The application icon, made at build time from the one source image in cmake/icone/: the PNG
# sizes by rsvg-convert, joined into the bundle's .icns by png2icns (Debian's icnsutils) or, on a
# Mac, by iconutil. The Linux desktop entry uses the SVG itself and the 256-pixel PNG.
find_program(QRV_RSVG rsvg-convert REQUIRED)
set(QRV_ICONE_SVG ${CMAKE_CURRENT_LIST_DIR}/icone/quorvanos-tv.svg)
set(QRV_ICONE_DIR ${CMAKE_BINARY_DIR}/icone)
set(QRV_ICNS ${QRV_ICONE_DIR}/quorvanos-tv.icns)
set(QRV_ICONE_PNG ${QRV_ICONE_DIR}/quorvanos-tv-256.png)

set(tamanhos 16 32 128 256 512)
set(pngs "")
foreach(t IN LISTS tamanhos)
  list(APPEND pngs ${QRV_ICONE_DIR}/quorvanos-tv-${t}.png)
  add_custom_command(OUTPUT ${QRV_ICONE_DIR}/quorvanos-tv-${t}.png
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QRV_ICONE_DIR}
    COMMAND ${QRV_RSVG} -w ${t} -h ${t} ${QRV_ICONE_SVG} -o ${QRV_ICONE_DIR}/quorvanos-tv-${t}.png
    DEPENDS ${QRV_ICONE_SVG} VERBATIM)
endforeach()

find_program(QRV_ICONUTIL iconutil)
if(QRV_ICONUTIL)
  # iconutil reads a folder with Apple's file names, 2x variants optional.
  set(conjunto ${QRV_ICONE_DIR}/quorvanos-tv.iconset)
  set(copias "")
  foreach(t IN LISTS tamanhos)
    list(APPEND copias COMMAND ${CMAKE_COMMAND} -E copy ${QRV_ICONE_DIR}/quorvanos-tv-${t}.png ${conjunto}/icon_${t}x${t}.png)
  endforeach()
  add_custom_command(OUTPUT ${QRV_ICNS}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${conjunto} ${copias}
    COMMAND ${QRV_ICONUTIL} -c icns ${conjunto} -o ${QRV_ICNS}
    DEPENDS ${pngs} VERBATIM)
else()
  find_program(QRV_PNG2ICNS png2icns REQUIRED)
  add_custom_command(OUTPUT ${QRV_ICNS}
       COMMAND ${QRV_PNG2ICNS} ${QRV_ICNS} ${pngs}
    DEPENDS ${pngs} VERBATIM)
endif()
add_custom_target(icone ALL DEPENDS ${QRV_ICNS} ${QRV_ICONE_PNG})
