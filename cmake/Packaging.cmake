# Installing and packaging: the program and its helpers, the desktop entry, the
# icon in the hicolor theme, the AppStream data, and a Debian package (CPack).
# `scripts/package` makes the release package; a test packs the test build.
include(GNUInstallDirs)

set(nemba_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(nemba_packaging_out ${PROJECT_BINARY_DIR}/packaging)

# The desktop id, read from the one place the program has it: the desktop
# entry, the icon and the AppStream data are named after it.
file(STRINGS ${PROJECT_SOURCE_DIR}/src/telemetry/BuildIdentity.h nemba_desktop_id_line
  REGEX "desktopID = QStringLiteral\\(\"[^\"]+\"\\)")
string(REGEX REPLACE ".*QStringLiteral\\(\"([^\"]+)\"\\).*" "\\1" NEMBA_DESKTOP_ID "${nemba_desktop_id_line}")
if(NOT NEMBA_DESKTOP_ID MATCHES "^[A-Za-z0-9_.-]+$")
  message(FATAL_ERROR "No desktop id found in src/telemetry/BuildIdentity.h")
endif()

# The program finds its helpers at <its folder>/../lib/nemba (a private folder,
# not on PATH), so the two folders are fixed relative to each other.
set(NEMBA_INSTALL_HELPERDIR lib/nemba)
if(NOT CMAKE_INSTALL_BINDIR STREQUAL "bin")
  message(FATAL_ERROR "Nemba finds its helpers from bin/: CMAKE_INSTALL_BINDIR must be bin")
endif()

# The release of this version: the date the AppStream data and the package's changelog give.
set(NEMBA_RELEASE_DATE 2026-12-28)
set(NEMBA_RELEASE_DATE_RFC2822 "Mon, 28 Dec 2026 00:00:00 +0000")
set(NEMBA_DEBIAN_REVISION 1)
set(NEMBA_DEBIAN_VERSION ${PROJECT_VERSION}-${NEMBA_DEBIAN_REVISION})

# The project's own libraries are linked in statically: installed, the programs
# search only the system's library folders (Qt's set-up would add $ORIGIN ones,
# which Debian's policy forbids).
set_target_properties(nemba nemba-thumbnailer nemba-agent PROPERTIES INSTALL_RPATH "")
install(TARGETS nemba RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS nemba-thumbnailer nemba-agent RUNTIME DESTINATION ${NEMBA_INSTALL_HELPERDIR})

configure_file(${nemba_packaging}/nemba.desktop.in ${nemba_packaging_out}/${NEMBA_DESKTOP_ID}.desktop @ONLY)
configure_file(${nemba_packaging}/nemba.metainfo.xml.in ${nemba_packaging_out}/${NEMBA_DESKTOP_ID}.metainfo.xml @ONLY)
configure_file(${nemba_packaging}/changelog.in ${nemba_packaging_out}/changelog.Debian @ONLY)
install(FILES ${nemba_packaging_out}/${NEMBA_DESKTOP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${nemba_packaging_out}/${NEMBA_DESKTOP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The icon: the drawing, and pictures of it at the sizes menus and docks ask for.
find_program(RSVG_CONVERT_EXECUTABLE rsvg-convert REQUIRED)
find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(NEMBA_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(nemba_icon_pictures "")
foreach(size IN LISTS NEMBA_ICON_SIZES)
  set(picture ${nemba_packaging_out}/icons/${size}x${size}/${NEMBA_DESKTOP_ID}.png)
  add_custom_command(OUTPUT ${picture}
    COMMAND ${RSVG_CONVERT_EXECUTABLE} --width ${size} --height ${size} --output ${picture} ${nemba_packaging}/nemba.svg
    DEPENDS ${nemba_packaging}/nemba.svg
    COMMENT "Drawing the ${size}x${size} app icon"
    VERBATIM)
  list(APPEND nemba_icon_pictures ${picture})
  install(FILES ${picture} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${nemba_packaging}/nemba.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  RENAME ${NEMBA_DESKTOP_ID}.svg)

# Debian's documents of a package: its copyright, and its changelog compressed
# without a time stamp, so that the same sources make the same package.
add_custom_command(OUTPUT ${nemba_packaging_out}/changelog.Debian.gz
  COMMAND ${GZIP_EXECUTABLE} -9 -n -f -k ${nemba_packaging_out}/changelog.Debian
  DEPENDS ${nemba_packaging}/changelog.in ${nemba_packaging_out}/changelog.Debian
  VERBATIM)
install(FILES ${nemba_packaging}/copyright ${nemba_packaging_out}/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/nemba)

add_custom_target(nemba_install_data DEPENDS ${nemba_icon_pictures} ${nemba_packaging_out}/changelog.Debian.gz)
# Built with the program, so that installing (or packing) builds nothing else.
add_dependencies(nemba nemba_install_data)
# Installing takes what is built: it never builds the whole tree (with its tests) first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# The package's dependencies: the libraries the programs link, found by
# dpkg-shlibdeps, and the list of what the program loads at run time.
file(STRINGS ${nemba_packaging}/runtime-packages nemba_runtime_lines)
set(nemba_runtime_depends "")
foreach(line IN LISTS nemba_runtime_lines)
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line)
    list(APPEND nemba_runtime_depends "${line}")
  endif()
endforeach()
list(JOIN nemba_runtime_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# Read here, so configured again when they change.
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${nemba_packaging}/runtime-packages ${PROJECT_SOURCE_DIR}/src/telemetry/BuildIdentity.h)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nemba)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Quellbrook)
set(CPACK_PACKAGE_CONTACT "Quellbrook <packages@quellbrook.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "chat client for AI agents")
set(CPACK_PACKAGE_DESCRIPTION
  "Nemba is a desktop chat client for AI agents: each bot is an agent that\n"
  "runs on this computer, on a paired computer, or at an HTTPS endpoint that\n"
  "speaks a Responses-style API. Nemba is also a gateway that lets paired\n"
  "devices use this computer's agents.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${NEMBA_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://quellbrook.com/nemba)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Native Wayland windows; without it Qt runs through XWayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The debug information goes into a package of its own (nemba-dbgsym), put
# right for Debian's tools once it is made; the program's package is stripped.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/RepairDebugPackage.cmake)
if(NEMBA_SANITIZE)
  # The test build's packages, made, checked and unpacked by a test: compressed
  # fast rather than small.
  set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
else()
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
endif()
include(CPack)
