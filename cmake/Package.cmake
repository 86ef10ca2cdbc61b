# The Debian package of both programs: cmake --build <build> --target package writes
# fernquill-helpers_<version>_<arch>.deb into the build folder. It holds what cmake --install
# installs (the two programs with their signatures, the pmset tool, the daemon's systemd unit)
# and the maintainer scripts in packaging/debian.

set(FQ_PACKAGE_MAINTAINER "FernQuill helpers <helpers@fernquill.invalid>" CACHE STRING "Maintainer field of the package")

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
  "libglib2.0-0 (>= 2.26.0)"
  "libpulse0 (>= 0.99.1)"
  "libsndfile1 (>= 1.0.20)"
  "libsoxr0 (>= 0.1.0)"
  "libpocketsphinx3 (>= 0.8+5prealpha+1)"
  "libsphinxbase3 (>= 0.8+5prealpha)"
  "pocketsphinx-en-us")
# FFmpeg is opened only for the containers libsndfile cannot read (platform/audio_file).
set(FQ_PACKAGE_RECOMMENDS
  "libavformat59 (>= 7:5.0)"
  "libavcodec59 (>= 7:5.0)"
  "libavutil57 (>= 7:5.1)"
  "libswresample4 (>= 7:5.1)")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fernquill-helpers)
set(CPACK_PACKAGE_VERSION 0.1.0)
set(CPACK_PACKAGE_CONTACT ${FQ_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "helpers of the FernQuill desktop application")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "FernQuillVoice runs one job per process for the FernQuill application: dictation, file
transcription, recording, text insertion into the focused field and permission reports.
FernQuillPower is a daemon that keeps the machine awake while the application holds it.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
list(JOIN FQ_PACKAGE_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
list(JOIN FQ_PACKAGE_RECOMMENDS ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
  ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
  ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# Installed with DESTDIR into the staging folder, so that the unit names the daemon's real path
# and the tool lands at its fixed /usr/bin/pmset.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
