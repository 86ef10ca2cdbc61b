# Run at build time (cmake -P): writes the package's version and its Debian changelog into
# OUTPUT_DIR, each only when it changed.
#   SOURCE_DIR   the source tree         BASE_VERSION  project(VERSION ...)
#   MAINTAINER   "Name <address>"        OUTPUT_DIR    where version.txt and changelog.gz go
#   GZIP         the gzip program
#
# A commit tagged v<BASE_VERSION> in a clean tree is the release, BASE_VERSION itself. Any
# other state is a snapshot after it, <BASE_VERSION>+git<commits>.g<hash>: the commit count
# grows with every commit, so apt takes each new snapshot for an upgrade. Uncommitted changes
# add .<time of the newest changed file, in seconds since 1970>, so a build with changes is
# newer than the commit's own and a rebuild with further changes newer still, while two
# builds of the same changes get the same version. (The short forms keep the debug package's
# file name within Debian's limit.) Without git (a source archive) the version is BASE_VERSION.

set(version "${BASE_VERSION}")
set(entry "Release ${BASE_VERSION}.")
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)

find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C "${SOURCE_DIR}" rev-parse --short HEAD
                  OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE no_git ERROR_QUIET)
endif()
if(GIT AND NOT no_git)
  execute_process(COMMAND ${GIT} -C "${SOURCE_DIR}" rev-list --count HEAD
                  OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${GIT} -C "${SOURCE_DIR}" log -1 --format=%cD
                  OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${GIT} -C "${SOURCE_DIR}" tag --points-at HEAD --list "v${BASE_VERSION}"
                  OUTPUT_VARIABLE tag OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${GIT} -C "${SOURCE_DIR}" status --porcelain --no-renames
                  OUTPUT_VARIABLE changes OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT changes STREQUAL "")
    set(newest 0)
    string(REPLACE "\n" ";" changes "${changes}")
    foreach(change IN LISTS changes)
      string(SUBSTRING "${change}" 3 -1 path)
      file(TIMESTAMP "${SOURCE_DIR}/${path}" changed "%s" UTC)
      if(changed GREATER newest)
        set(newest "${changed}")
        file(TIMESTAMP "${SOURCE_DIR}/${path}" date "%a, %d %b %Y %H:%M:%S +0000" UTC)
      endif()
    endforeach()
    if(newest EQUAL 0)  # only deletions
      string(TIMESTAMP newest "%s" UTC)
      string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
    endif()
    set(version "${BASE_VERSION}+git${count}.g${hash}.${newest}")
    set(entry "Snapshot of commit ${hash} (${count} commits) with uncommitted changes.")
  elseif(tag STREQUAL "")
    set(version "${BASE_VERSION}+git${count}.g${hash}")
    set(entry "Snapshot of commit ${hash} (${count} commits).")
  endif()
endif()

set(changelog "fernquill-helpers (${version}) unstable; urgency=medium

  * ${entry}

 -- ${MAINTAINER}  ${date}
")

set(version_file "${OUTPUT_DIR}/version.txt")
set(old_version "")
if(EXISTS "${version_file}")
  file(READ "${version_file}" old_version)
endif()
set(changelog_file "${OUTPUT_DIR}/changelog")
set(old_changelog "")
if(EXISTS "${changelog_file}")
  file(READ "${changelog_file}" old_changelog)
endif()
if(NOT old_version STREQUAL version OR NOT old_changelog STREQUAL changelog OR NOT EXISTS "${changelog_file}.gz")
  file(MAKE_DIRECTORY "${OUTPUT_DIR}")
  file(WRITE "${changelog_file}" "${changelog}")
  execute_process(COMMAND ${GZIP} -9 -n -f -k "${changelog_file}" COMMAND_ERROR_IS_FATAL ANY)
  file(WRITE "${version_file}" "${version}")
endif()
