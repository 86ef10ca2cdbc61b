# Read by cpack before it builds the packages: both get the version the last build worked out
# (cmake/PackageVersion.cmake), and the debug package depends on exactly that main package.
if(NOT EXISTS "${CPACK_FQ_VERSION_FILE}")
  message(FATAL_ERROR "${CPACK_FQ_VERSION_FILE} is missing: build before packaging")
endif()
file(READ "${CPACK_FQ_VERSION_FILE}" CPACK_PACKAGE_VERSION)
set(CPACK_DEBIAN_PACKAGE_VERSION "${CPACK_PACKAGE_VERSION}")
set(CPACK_DEBIAN_DBGSYM_PACKAGE_DEPENDS "${CPACK_DEBIAN_HELPERS_PACKAGE_NAME} (= ${CPACK_PACKAGE_VERSION})")
