# Steps of cmake --install (and so of cpack) for the programs that fq_install_program installs.
# Paths are without DESTDIR; the files are written below it.

function(fq_installed_file path)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${path}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

# fq_finish_installed_program(PATH STRIP strip [SIGNER fq_sign KEY key SIGNATURE built.minisig]
#                             [LINK_FROM directory])
# Strips the installed program as Debian's packaging does (symbols, debug information and the
# .comment and .note sections), then signs it with the same trusted comment as the build's
# signature, and links it from the directory.
function(fq_finish_installed_program path)
  cmake_parse_arguments(A "" "STRIP;SIGNER;KEY;SIGNATURE;LINK_FROM" "" ${ARGN})
  set(file "$ENV{DESTDIR}${path}")
  execute_process(COMMAND ${A_STRIP} --remove-section=.comment --remove-section=.note "${file}"
                  COMMAND_ERROR_IS_FATAL ANY)
  if(A_SIGNER)
    file(STRINGS "${A_SIGNATURE}" comment REGEX "^trusted comment: " LIMIT_COUNT 1)
    string(REGEX REPLACE "^trusted comment: " "" comment "${comment}")
    if(comment STREQUAL "")
      message(FATAL_ERROR "no trusted comment in ${A_SIGNATURE}")
    endif()
    message(STATUS "Signing: ${file}")
    execute_process(COMMAND ${A_SIGNER} sign ${A_KEY} "${file}" "${comment}" COMMAND_ERROR_IS_FATAL ANY)
    fq_installed_file("${path}.minisig")
  endif()
  if(A_LINK_FROM)
    cmake_path(GET path FILENAME name)
    file(RELATIVE_PATH target "${A_LINK_FROM}" "${path}")
    message(STATUS "Installing: $ENV{DESTDIR}${A_LINK_FROM}/${name} -> ${target}")
    file(MAKE_DIRECTORY "$ENV{DESTDIR}${A_LINK_FROM}")
    file(CREATE_LINK "${target}" "$ENV{DESTDIR}${A_LINK_FROM}/${name}" SYMBOLIC)
    fq_installed_file("${A_LINK_FROM}/${name}")
  endif()
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

# fq_install_debug_file(BUILT DEBUG_ROOT READELF readelf OBJCOPY objcopy)
# The debug information of the built program, where debuggers look it up by the build id the
# stripped program keeps: DEBUG_ROOT/.build-id/<first two hex digits>/<the rest>.debug.
function(fq_install_debug_file built debug_root)
  cmake_parse_arguments(A "" "READELF;OBJCOPY" "" ${ARGN})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${A_READELF} -n "${built}"
                  OUTPUT_VARIABLE notes COMMAND_ERROR_IS_FATAL ANY)
  if(NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "${built} has no build id")
  endif()
  set(path "${debug_root}/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")
  set(file "$ENV{DESTDIR}${path}")
  message(STATUS "Installing: ${file}")
  cmake_path(GET file PARENT_PATH directory)
  file(MAKE_DIRECTORY "${directory}")
  execute_process(COMMAND ${A_OBJCOPY} --only-keep-debug --compress-debug-sections "${built}" "${file}"
                  COMMAND_ERROR_IS_FATAL ANY)
  file(CHMOD "${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  fq_installed_file("${path}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()
