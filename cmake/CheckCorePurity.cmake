# Run as a test: cmake -DROOT=<source dir> -P CheckCorePurity.cmake
# The core is every file directly in plant/, model/, window/, sound/ and run/ (platform code lives in their
# sub-folders), and the core folders window/trend/, run/faults/ and window/faults/, and grade/ (a class's
# grading; its child processes in grade/posix/). Fails when one of them
# includes a toolkit, sound, network-protocol or device header.
set(forbidden "#[ \t]*include[ \t]*[<\"](Q[A-Za-z]+|SDL[^>\"]*|modbus[^>\"]*|gpiod[^>\"]*|linux/[^>\"]*|sys/io\\.h|sys/ioctl\\.h|sys/capability\\.h)[>\"]")
file(GLOB core_files "${ROOT}/plant/*.h" "${ROOT}/plant/*.cpp" "${ROOT}/model/*.h" "${ROOT}/model/*.cpp"
     "${ROOT}/window/*.h" "${ROOT}/window/*.cpp" "${ROOT}/window/trend/*.h"
     "${ROOT}/window/trend/*.cpp" "${ROOT}/sound/*.h" "${ROOT}/sound/*.cpp"
     "${ROOT}/run/*.h" "${ROOT}/run/*.cpp" "${ROOT}/run/faults/*.h" "${ROOT}/run/faults/*.cpp"
     "${ROOT}/window/faults/*.h" "${ROOT}/window/faults/*.cpp" "${ROOT}/grade/*.h" "${ROOT}/grade/*.cpp")
set(failures "")
foreach(file IN LISTS core_files)
  file(STRINGS "${file}" lines REGEX "${forbidden}")
  foreach(line IN LISTS lines)
    string(APPEND failures "\n  ${file}: ${line}")
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "The core library includes platform headers:${failures}")
endif()
list(LENGTH core_files count)
message(STATUS "${count} core files include no platform header")
