# Adds every direct child folder of DIR that has a CMakeLists.txt (and DIR itself if it has one).
function(fq_add_subdirectories dir)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
    return()
  endif()
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR}/${dir} ${CMAKE_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# fq_library(NAME SOURCES ... [LIBS ...]): a static library with the repository root on its
# include path, so headers are included as "platform/dispatch/dispatch.h".
function(fq_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_LIBS})
endfunction()

# fq_test(NAME SOURCES ... [LIBS ...] [LABELS ...] [TSAN] [TIMEOUT s] [NO_MAIN])
# One GoogleTest executable registered as one ctest test. In a ThreadSanitizer build only the
# tests marked TSAN are built; a test marked TSAN also runs in the normal and ASan builds.
function(fq_test name)
  cmake_parse_arguments(A "TSAN;NO_MAIN" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(FQ_TSAN AND NOT A_TSAN)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  if(A_NO_MAIN)
    target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  else()
    target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest_main GTest::gmock Threads::Threads)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS}")
endfunction()

# fq_soname(VAR NAME): the soname of the shared library the linker takes for -lNAME, for
# opening it by name at run time.
function(fq_soname var name)
  find_library(FQ_LIBRARY_FILE_${name} NAMES ${name} REQUIRED)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${FQ_LIBRARY_FILE_${name}} OUTPUT_VARIABLE headers
                  RESULT_VARIABLE failed)
  if(failed OR NOT headers MATCHES "SONAME +([^\n]+)")
    message(FATAL_ERROR "no soname found in ${FQ_LIBRARY_FILE_${name}}")
  endif()
  set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

# fq_install_program(TARGET [ON_PATH]): installs the program into <libexecdir>/fernquill, where
# the desktop application starts it; a word mistyped on a shell reaches none of them there.
# ON_PATH adds a link in the binary folder for a program meant for a shell too. The installed
# copy is stripped; its debug information goes to <prefix>/lib/debug/.build-id in the component
# "dbgsym". When the build signs, the stripped copy is signed afresh, with the trusted comment of
# the build's own signature: a signature covers the file's bytes, so it is made after stripping,
# and it lies beside the installed file, where the peer check looks for it.
function(fq_install_program target)
  cmake_parse_arguments(A "ON_PATH" "" "" ${ARGN})
  include(GNUInstallDirs)
  set(directory ${CMAKE_INSTALL_LIBEXECDIR}/fernquill)
  install(TARGETS ${target} RUNTIME DESTINATION ${directory})
  # An installation after building a program holds the files of the package around it too.
  add_dependencies(${target} fq_package_version fq_manual_pages)
  set(built $<TARGET_FILE:${target}>)
  set(signer "")
  if(FQ_BUILD_SIGNS)
    set(signer "SIGNER $<TARGET_FILE:fq_sign> KEY ${FQ_SIGNING_KEY} SIGNATURE ${built}.minisig")
  endif()
  set(link "")
  if(A_ON_PATH)
    set(link "LINK_FROM \${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}")
  endif()
  install(CODE "
    include(${CMAKE_SOURCE_DIR}/cmake/InstalledProgram.cmake)
    fq_finish_installed_program(\${CMAKE_INSTALL_PREFIX}/${directory}/$<TARGET_FILE_NAME:${target}>
      STRIP ${CMAKE_STRIP} ${signer} ${link})")
  install(CODE "
    include(${CMAKE_SOURCE_DIR}/cmake/InstalledProgram.cmake)
    fq_install_debug_file(${built} \${CMAKE_INSTALL_PREFIX}/lib/debug READELF ${CMAKE_READELF} OBJCOPY ${CMAKE_OBJCOPY})"
    COMPONENT dbgsym)
endfunction()

# Installs every manual page in man/ (NAME.SECTION) into its section's folder, compressed as
# Debian wants it: gzip at its best, without a name or time stamp, so the build is repeatable.
function(fq_install_manual_pages)
  include(GNUInstallDirs)
  find_program(FQ_GZIP gzip REQUIRED)
  file(GLOB pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/*.[1-9])
  set(compressed_pages)
  foreach(page IN LISTS pages)
    cmake_path(GET page FILENAME name)
    cmake_path(GET page EXTENSION LAST_ONLY section)
    string(SUBSTRING "${section}" 1 -1 section)
    set(compressed ${CMAKE_BINARY_DIR}/man/${name}.gz)
    add_custom_command(OUTPUT ${compressed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND sh -c "\"$0\" -9 -n -c \"$1\" > \"$2\"" ${FQ_GZIP} ${page} ${compressed}
      DEPENDS ${page} VERBATIM)
    list(APPEND compressed_pages ${compressed})
    install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  endforeach()
  add_custom_target(fq_manual_pages ALL DEPENDS ${compressed_pages})
endfunction()
