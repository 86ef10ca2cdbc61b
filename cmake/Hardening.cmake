# Debian's hardening flags, as dpkg-buildflags gives them to every package it builds: fortified
# libc functions, a strong stack protector, format-string checks, and full RELRO with every
# symbol bound at start. Position-independent executables need no flag: Debian's gcc and clang
# build them by default. Only the hardening part is taken: the build type keeps choosing
# optimisation and debug information. The sanitizer builds stay as
# they are (the sanitizers replace the fortified functions), and so does a Debug build, where
# fortification has no effect without optimisation.
if(NOT FQ_HARDENING OR FQ_SANITIZE OR FQ_TSAN OR CMAKE_BUILD_TYPE STREQUAL "Debug")
  return()
endif()

find_program(FQ_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT FQ_DPKG_BUILDFLAGS)
  message(FATAL_ERROR "dpkg-buildflags (package dpkg-dev) is needed for the hardening flags; "
                      "configure with -DFQ_HARDENING=OFF to build without them")
endif()

# The flags of one kind, without the optimisation and debug options of the build type.
function(fq_hardening_flags var kind)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-all"
            ${FQ_DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(O.*|g.*)$")
  set(${var} ${flags} PARENT_SCOPE)
endfunction()

fq_hardening_flags(cppflags CPPFLAGS)
fq_hardening_flags(cflags CFLAGS)
fq_hardening_flags(cxxflags CXXFLAGS)
fq_hardening_flags(ldflags LDFLAGS)
add_compile_options(${cppflags} "$<$<COMPILE_LANGUAGE:C>:${cflags}>" "$<$<COMPILE_LANGUAGE:CXX>:${cxxflags}>")
add_link_options(${ldflags})
