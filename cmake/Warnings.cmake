# Compiler warnings for every target of the project, as an INTERFACE target's properties.
function(pasteurizer_set_warnings target)
  target_compile_options(${target} INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wunused
    -Woverloaded-virtual -Wconversion -Wsign-conversion -Wnull-dereference -Wdouble-promotion
    -Wformat=2 -Wimplicit-fallthrough)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} INTERFACE -Wmisleading-indentation -Wduplicated-cond -Wduplicated-branches
                                               -Wlogical-op -Wuseless-cast)
  endif()
endfunction()
