# The Debian packages: cmake --build <build> --target package writes into the build folder
#   fernquill-helpers_<version>_<arch>.deb         the programs, the pmset tool, the daemon's
#                                                  unit, the manual pages, the copyright file
#                                                  and the changelog, with the maintainer
#                                                  scripts of packaging/debian
#   fernquill-helpers-dbgsym_<version>_<arch>.deb  the programs' debug information
# The version is worked out from the git state at build time (cmake/PackageVersion.cmake).

# Who answers for the package: its Maintainer field and the changelog's signature. The first
# configure takes DEBFULLNAME and DEBEMAIL from the environment, as Debian's tools do;
# -DFQ_PACKAGE_MAINTAINER="Name <address>" sets it at any time.
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(maintainer "FernQuill local build <nobody@fernquill.invalid>")
endif()
set(FQ_PACKAGE_MAINTAINER "${maintainer}" CACHE STRING "Maintainer of the Debian package: Name <address>")
if(NOT FQ_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<> ]+@[^<> ]+>$")
  message(FATAL_ERROR "FQ_PACKAGE_MAINTAINER must read \"Name <address>\", not \"${FQ_PACKAGE_MAINTAINER}\"")
endif()

# The packages the programs need at run time: those owning the libraries the programs link,
# and those owning the libraries the voice tool opens on first use (platform/lazy_library),
# which no tool can see in the binaries, plus the recognizer's model. The versions are those
# dpkg-shlibdeps derives for the functions used. A library added to a backend adds its package
# here; tests/e2e/package checks that the list matches the libraries exactly.
set(FQ_PACKAGE_DEPENDS
  "libc6 (>= 2.34)"
  "libgcc-s1 (>= 3.0)"
  "libstdc++6 (>= 12)"
  "libicu72 (>= 72.1~rc-1~)"
  "libsodium23 (>= 1.0.14)"
  "libudev1 (>= 183)"
  "libx11-6"
  "libxtst6"
  "libxres1 (>= 2:1.2.1)"
  "libwayland-client0 (>= 1.20.0)"
  "libxkbcommon0 (>= 0.5.0)"
  "libatspi2.0-0 (>= 2.9.90)"
  "libglib2.0-0 (>= 2.35.8)"
  "libpulse0 (>= 0.99.1)"
  "libsndfile1 (>= 1.0.20)"
  "libsoxr0 (>= 0.1.0)"
  "libgtk-3-0 (>= 3.21.4)"
  "libgtk-layer-shell0 (>= 0.6.0)"
  "libtomlplusplus3 (>= 3.2.0)"
  "libpocketsphinx3 (>= 0.8+5prealpha+1)"
  "libsphinxbase3 (>= 0.8+5prealpha)"
  "pocketsphinx-en-us")
# FFmpeg is opened only for the containers libsndfile cannot read (platform/audio_file).
set(FQ_PACKAGE_RECOMMENDS
  "libavformat59 (>= 7:5.0)"
  "libavcodec59 (>= 7:5.0)"
  "libavutil57 (>= 7:5.1)"
  "libswresample4 (>= 7:5.1)")

set(FQ_PACKAGE_NAME fernquill-helpers)
set(FQ_PACKAGE_DIR ${CMAKE_BINARY_DIR}/packaging)
include(GNUInstallDirs)

# The version and the changelog, refreshed by every build.
find_program(FQ_GZIP gzip REQUIRED)
add_custom_target(fq_package_version ALL
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DBASE_VERSION=${PROJECT_VERSION}
          -DMAINTAINER=${FQ_PACKAGE_MAINTAINER} -DOUTPUT_DIR=${FQ_PACKAGE_DIR} -DGZIP=${FQ_GZIP}
          -P ${CMAKE_SOURCE_DIR}/cmake/PackageVersion.cmake
  BYPRODUCTS ${FQ_PACKAGE_DIR}/version.txt ${FQ_PACKAGE_DIR}/changelog.gz
  COMMENT "Package version from the git state" VERBATIM)

set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${FQ_PACKAGE_NAME})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright ${FQ_PACKAGE_DIR}/changelog.gz DESTINATION ${doc})
fq_install_manual_pages()
# The debug package's documentation is the main package's, as Debian's own debug packages do.
install(CODE "
  set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${doc}-dbgsym\")
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/doc\")
  file(CREATE_LINK ${FQ_PACKAGE_NAME} \"\${link}\" SYMBOLIC)"
  COMPONENT dbgsym)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${FQ_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${FQ_PACKAGE_MAINTAINER})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL helpers dbgsym)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_HELPERS_PACKAGE_NAME ${FQ_PACKAGE_NAME})
set(CPACK_DEBIAN_HELPERS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_HELPERS_DESCRIPTION "helpers of the FernQuill desktop application
FernQuillVoice runs one job per process for the FernQuill application:
dictation, file transcription, recording, text insertion into the focused
field and permission reports. FernQuillPower is a daemon that keeps the
machine awake while the application holds it.")
list(JOIN FQ_PACKAGE_DEPENDS ", " CPACK_DEBIAN_HELPERS_PACKAGE_DEPENDS)
list(JOIN FQ_PACKAGE_RECOMMENDS ", " CPACK_DEBIAN_HELPERS_PACKAGE_RECOMMENDS)
# fernquill last --copy on Wayland hands the text to wl-copy.
set(CPACK_DEBIAN_HELPERS_PACKAGE_SUGGESTS "wl-clipboard")
set(CPACK_DEBIAN_HELPERS_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
  ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
  ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_HELPERS_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

set(CPACK_DEBIAN_DBGSYM_PACKAGE_NAME ${FQ_PACKAGE_NAME}-dbgsym)
set(CPACK_DEBIAN_DBGSYM_PACKAGE_SECTION debug)
set(CPACK_DEBIAN_DBGSYM_DESCRIPTION "debug symbols for ${FQ_PACKAGE_NAME}")

# Installed with DESTDIR into the staging folder, so that the unit names the daemon's real path
# and the tool lands at its fixed /usr/bin/pmset.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Read by cpack when it runs: the version the last build worked out.
set(CPACK_FQ_VERSION_FILE ${FQ_PACKAGE_DIR}/version.txt)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/PackageConfig.cmake)
include(CPack)
