# Debian's hardening flags, as dpkg-buildflags gives them with every
# hardening feature on: stack protector, _FORTIFY_SOURCE, format security,
# full RELRO and immediate binding (PIE is the compiler's default). Only the
# hardening flags are taken: optimisation and debug information stay the
# build type's. Off for the fuzz and sanitizer builds, whose run-time
# checks and interceptors they would only get in the way of.
option(VERDANTH_HARDENING "Build with Debian's hardening flags" ON)

function(verdanth_dpkg_buildflags kind out)
  execute_process(COMMAND env DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get ${kind}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^(-g|-O[0-9s]?|-ffile-prefix-map=.*)$")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

if(VERDANTH_HARDENING AND NOT VERDANTH_FUZZ AND NOT VERDANTH_TSAN AND NOT VERDANTH_SANITIZE)
  verdanth_dpkg_buildflags(CPPFLAGS cppflags)
  verdanth_dpkg_buildflags(CXXFLAGS cxxflags)
  verdanth_dpkg_buildflags(LDFLAGS ldflags)
  add_compile_options(${cppflags} ${cxxflags})
  add_link_options(${ldflags})
endif()

# A smaller binary: unused functions and data dropped at link time, and
# link-time optimisation in the builds that are shipped.
add_compile_options(-ffunction-sections -fdata-sections)
add_link_options(-Wl,--gc-sections)
set(CMAKE_INTERPROCEDURAL_OPTIMIZATION_RELEASE ON)
