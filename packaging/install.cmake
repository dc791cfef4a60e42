# The installed application and its Debian package.
#
# Layout under the prefix (/usr in the package):
#   lib/kelvane/kelvane                               the program
#   lib/kelvane/kelvane-census, kelvane-export        its helpers
#   lib/kelvane/ffmpeg, lib/kelvane/ffprobe           links to Debian's /usr/bin programs
#   bin/kelvane                                       a relative link to lib/kelvane/kelvane
#   share/applications/<id>.desktop                   the menu entry
#   share/icons/hicolor/<size>/apps/<id>.png          the icons
# The program finds ffmpeg, ffprobe and its helpers in the folder of
# its own executable as the kernel resolves it (/proc/self/exe), so the
# link in bin/ still leads it to lib/kelvane/.

# The id and version come from the one place that names the application.
file(STRINGS ${CMAKE_SOURCE_DIR}/src/base/identity.h kelvane_identity REGEX "inline constexpr")
foreach(line ${kelvane_identity})
  if(line MATCHES "ID = \"([^\"]+)\"")
    set(KELVANE_APP_ID ${CMAKE_MATCH_1})
  elseif(line MATCHES "VERSION = \"([^\"]+)\"")
    set(KELVANE_VERSION ${CMAKE_MATCH_1})
  endif()
endforeach()
if(NOT KELVANE_APP_ID OR NOT KELVANE_VERSION)
  message(FATAL_ERROR "src/base/identity.h names no application id or version")
endif()

set(KELVANE_PRIVATE_DIR lib/kelvane)
install(TARGETS kelvane kelvane-census kelvane-export RUNTIME DESTINATION ${KELVANE_PRIVATE_DIR})
# Links made at install time: CMake's file(CREATE_LINK) writes them into
# the staging root ($DESTDIR) without needing the targets there.
install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  foreach(tool ffmpeg ffprobe)
    file(CREATE_LINK /usr/bin/\${tool} \"\${root}/${KELVANE_PRIVATE_DIR}/\${tool}\" SYMBOLIC)
  endforeach()
  file(MAKE_DIRECTORY \"\${root}/bin\")
  file(CREATE_LINK ../${KELVANE_PRIVATE_DIR}/kelvane \"\${root}/bin/kelvane\" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES
    \"\${root}/${KELVANE_PRIVATE_DIR}/ffmpeg\" \"\${root}/${KELVANE_PRIVATE_DIR}/ffprobe\" \"\${root}/bin/kelvane\")
")
install(FILES ${CMAKE_SOURCE_DIR}/icons/${KELVANE_APP_ID}.desktop DESTINATION share/applications)
foreach(icon "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256" "icon.png;512x512")
  list(GET icon 0 file)
  list(GET icon 1 size)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${file} DESTINATION share/icons/hicolor/${size}/apps
    RENAME ${KELVANE_APP_ID}.png)
endforeach()

# The Debian package: `cpack -G DEB` in the build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvane)
set(CPACK_PACKAGE_VERSION ${KELVANE_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "cuts parts out of camera clips without re-encoding")
set(CPACK_PACKAGE_DESCRIPTION "Kelvane cuts parts out of camera clips (MXF, MOV, MP4, M4V, AVCHD MTS and
M2TS) without re-encoding. Each part keeps the camera's metadata, timecode and
camera XML, is checked stream by stream and packet by packet against its
source, and is deleted again when a check fails. The clips themselves are only
read, never changed.")
set(KELVANE_PACKAGE_CONTACT "Kelvane developers <https://tessel.video/>" CACHE STRING
  "The Debian package's Maintainer field")
set(CPACK_PACKAGE_CONTACT ${KELVANE_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://tessel.video/)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# The libraries the programs link come from dpkg-shlibdeps; the programs and
# plugins they run are named here: ffmpeg and ffprobe (probe, pictures,
# stream copy), GStreamer's demuxers and parsers for the track census and
# the page's own video element (qtdemux in -good, mxfdemux and tsdemux in
# -bad, decoders in -libav), and xdg-open for the maker's page.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "ffmpeg, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-libav, xdg-utils")
# Software OpenGL for the preview player where the desktop brings no driver.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgl1-mesa-dri")
include(CPack)
