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

# fq_install_program(TARGET): installs the program into the binary folder, with its signature
# beside it when the build signs.
function(fq_install_program target)
  include(GNUInstallDirs)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(FQ_BUILD_SIGNS)
    install(FILES $<TARGET_FILE:${target}>.minisig DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endfunction()
