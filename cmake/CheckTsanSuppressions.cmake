# Holds the ThreadSanitizer suppressions (tools/tsan.supp) to code of the system's libraries: the
# class of every function a "race:" line names (Class::member) appears in no source of the
# project, so the line can only match the library's own objects, never a race of the project's
# code. Run as a test: cmake -DSOURCE_DIR=<repository root> -P CheckTsanSuppressions.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
    message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<repository root> -P CheckTsanSuppressions.cmake")
endif()

file(STRINGS "${SOURCE_DIR}/tools/tsan.supp" lines REGEX "^[a-z_]+:")
set(classes "")
foreach(line IN LISTS lines)
    if(NOT line MATCHES "^race:([A-Za-z_][A-Za-z0-9_]*)::")
        message(FATAL_ERROR "tools/tsan.supp: \"${line}\" names no class's function: a line must name code of a library by its class")
    endif()
    list(APPEND classes "${CMAKE_MATCH_1}")
endforeach()

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.c")
set(violations "")
foreach(source IN LISTS sources)
    if(source MATCHES "^build[^/]*/")
        continue() # build trees
    endif()
    file(READ "${SOURCE_DIR}/${source}" text)
    foreach(class IN LISTS classes)
        if(text MATCHES "(^|[^A-Za-z0-9_])${class}([^A-Za-z0-9_]|$)")
            list(APPEND violations "${source} uses ${class}, which tools/tsan.supp suppresses the races of")
        endif()
    endforeach()
endforeach()
if(violations)
    string(REPLACE ";" "\n  " text "${violations}")
    message(FATAL_ERROR "the project's own code would be suppressed:\n  ${text}")
endif()
list(LENGTH sources checked)
message(STATUS "tools/tsan.supp names only library code (${checked} sources checked)")
