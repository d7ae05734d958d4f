# Debian's compiler and linker flags for a package, hardened (PASTEURIZER_DEBIAN_BUILD_FLAGS): PIE, the
# stack protector, fortified functions, read-only relocations and immediate binding, as dpkg-buildflags
# gives them. The package (scripts/package.sh) is built with them, and so is the ci build, whose tree the
# package is made from: the program the tests run is the program the package ships.
option(PASTEURIZER_DEBIAN_BUILD_FLAGS "Add dpkg-buildflags' hardened flags" OFF)
if(PASTEURIZER_DEBIAN_BUILD_FLAGS)
  find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  foreach(kind IN ITEMS CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${DPKG_BUILDFLAGS} --get ${kind}
                    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    set(debian_${kind} ${flags})
  endforeach()
  # The optimisation and debug levels are the build type's.
  list(FILTER debian_CXXFLAGS EXCLUDE REGEX "^-(O[0-9s]?|g[0-9]?)$")
  add_compile_options(${debian_CPPFLAGS} ${debian_CXXFLAGS})
  add_link_options(${debian_LDFLAGS})
endif()
