# Run as a test: cmake -DROOT=<source dir> -DFILES=<list of the build's sources> -P CheckCorePurity.cmake
#
# The rule of the folders: platform code lives only in folders named for its platform (qt/, sdl/, posix/,
# modbus/, gpio/, drivers/, avr/, mqtt/) and app/ wires; every other file is pure. Each pure file of the
# build, and each file of the project it includes (followed to the end, wherever it lies), must include
# neither a toolkit, sound, network-protocol, device or OS header nor a file of app/: the arrows point
# inward. (A platform folder may hold pure files too, such as the virtual port beside the device drivers.)
cmake_policy(VERSION 3.25)
set(platform_folder "/(qt|sdl|posix|modbus|gpio|drivers|avr|mqtt)/")
set(forbidden_system "^(Q[A-Za-z]+|SDL[^>]*|modbus[^>]*|gpiod[^>]*|linux/[^>]*|sys/[^>]*|pthread\\.h|sched\\.h|unistd\\.h|fcntl\\.h|poll\\.h|spawn\\.h|dlfcn\\.h|signal\\.h|simavr/[^>]*|mosquitto\\.h|xcb/[^>]*)$")

file(STRINGS "${FILES}" queue)
list(FILTER queue EXCLUDE REGEX "${platform_folder}")
set(seen "")
set(failures "")
while(queue)
  list(POP_FRONT queue file)
  if(file IN_LIST seen)
    continue()
  endif()
  list(APPEND seen "${file}")
  file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*$" "\\1" name "${line}")
    if(line MATCHES "<" AND name MATCHES "${forbidden_system}")
      string(APPEND failures "\n  ${file}: ${line} (a platform header)")
    elseif(line MATCHES "\"" AND name MATCHES "^app/")
      string(APPEND failures "\n  ${file}: ${line} (the program's wiring)")
    elseif(line MATCHES "\"" AND EXISTS "${ROOT}/${name}")
      list(APPEND queue "${ROOT}/${name}") # pure too, wherever it lies
    endif()
  endforeach()
endwhile()
if(failures)
  message(FATAL_ERROR "Pure files include platform code:${failures}")
endif()
list(LENGTH seen count)
message(STATUS "${count} pure files of the build include no platform code")
