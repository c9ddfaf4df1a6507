# The version of a build, as --version prints it and the Debian package
# carries it. The project() version is the release being worked towards; a
# build of its tag, v<version>, is that release. Any other build adds its
# commit, the commit's time (UTC) first so that later commits sort later:
#   0.2.0~git20261218093000.abc1234  a build before the release: "~" sorts
#                                     before 0.2.0, so the release upgrades it
#   0.2.0                             the tagged release
#   0.2.0+git20261220101500.def5678  a build after the tag while project()
#                                     still names it: "+" sorts after it
# A tree without git history (a source archive) gets the project() version;
# -DVERDANTH_VERSION=... sets the version by hand.
#
# Script mode prints the version of a checkout, for the tests:
#   cmake -DSOURCE_DIR=<checkout> -DRELEASE=<x.y.z> -P VerdanthVersion.cmake

function(verdanth_build_version out source_dir release)
  find_program(VERDANTH_GIT git)
  if(NOT VERDANTH_GIT)
    set(${out} ${release} PARENT_SCOPE)
    return()
  endif()
  set(git ${VERDANTH_GIT} -C ${source_dir})
  # Only the source tree's own history counts, not that of a repository
  # it was unpacked in.
  execute_process(COMMAND ${git} rev-parse --show-toplevel OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET)
  file(REAL_PATH "${source_dir}" source_dir)
  if(NOT top STREQUAL source_dir)
    set(${out} ${release} PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0 ${git} log -1 --date=format-local:%Y%m%d%H%M%S
                          --format=%cd.%h
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND ${git} rev-parse -q --verify refs/tags/v${release}^{commit}
                  OUTPUT_VARIABLE tagged OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND ${git} rev-parse HEAD OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(tagged STREQUAL head)
    set(${out} ${release} PARENT_SCOPE)
    return()
  endif()
  set(separator "~")
  if(tagged)
    execute_process(COMMAND ${git} merge-base --is-ancestor ${tagged} HEAD RESULT_VARIABLE after_release)
    if(after_release EQUAL 0)
      set(separator "+")
    endif()
  endif()
  set(${out} "${release}${separator}git${commit}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  verdanth_build_version(version ${SOURCE_DIR} ${RELEASE})
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${version})
endif()
