# A compiler cache, when ccache is installed (PASTEURIZER_CCACHE, on unless turned off). The cache's base
# is the source tree, so that the paths in a compile command are relative to it and another checkout of the
# same sources (a clean clone for CI, say) is served what this one's builds cached; the build folder's own
# path is left out of the key for the same reason. The settings go to ccache through its environment, for
# this build only: the user's own ccache configuration keeps the rest (size, location).
option(PASTEURIZER_CCACHE "Compile through ccache when it is installed" ON)
if(PASTEURIZER_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(PASTEURIZER_CCACHE_PROGRAM ccache)
  find_program(PASTEURIZER_ENV_PROGRAM env)
  if(PASTEURIZER_CCACHE_PROGRAM AND PASTEURIZER_ENV_PROGRAM)
    set(CMAKE_CXX_COMPILER_LAUNCHER "${PASTEURIZER_ENV_PROGRAM}" "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}"
                                    CCACHE_NOHASHDIR=true "${PASTEURIZER_CCACHE_PROGRAM}")
  endif()
endif()
