# Helpers shared by every component.

# Environment every test runs in: its own per-user folders inside the build tree, so tests never
# touch the developer's shared blocks, flash images or configuration, and Qt without a display.
# Tests host the driver in their own process unless they ask for the driver-host daemon; each test
# program gets a runtime folder of its own (tv_add_gtest), hence its own daemon and lock files.
set(TV_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)
set(TV_TEST_ENVIRONMENT
    "TVK310_BACKEND=inproc"
    "XDG_RUNTIME_DIR=${TV_TEST_HOME}/run"
    "XDG_STATE_HOME=${TV_TEST_HOME}/state"
    "XDG_CONFIG_HOME=${TV_TEST_HOME}/config"
    "QT_QPA_PLATFORM=offscreen"
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
file(MAKE_DIRECTORY ${TV_TEST_HOME}/run ${TV_TEST_HOME}/state ${TV_TEST_HOME}/config)
file(CHMOD ${TV_TEST_HOME}/run DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# tv_target_version(TARGET VERSION): the four-part version (a.b.c.d) a deliverable carries in its
# file, given to its sources as TV_VERSION_MAJOR, _MINOR, _PATCH and _TWEAK.
function(tv_target_version target version)
    string(REPLACE "." ";" parts "${version}")
    list(GET parts 0 major)
    list(GET parts 1 minor)
    list(GET parts 2 patch)
    list(GET parts 3 tweak)
    target_compile_definitions(${target} PRIVATE TV_VERSION_MAJOR=${major} TV_VERSION_MINOR=${minor}
                               TV_VERSION_PATCH=${patch} TV_VERSION_TWEAK=${tweak})
endfunction()

# tv_add_component(NAME KIND [SOURCES a.cpp ...] [DEPENDS lib ...] [PRIVATE_DEPENDS lib ...])
# One library of a component folder. KIND is STATIC, SHARED, MODULE, OBJECT or INTERFACE (header
# only). Includes are written from the repository root ("cardapi/core/Error.h"); which folder may
# include which is held by the layer check (cmake/CheckLayers.cmake), run as a test. Sources are
# listed by name, symbols are hidden unless exported on purpose.
function(tv_add_component name kind)
    cmake_parse_arguments(C "" "" "SOURCES;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
    if(kind STREQUAL "INTERFACE")
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
        target_link_libraries(${name} INTERFACE ${C_DEPENDS})
        return()
    endif()
    add_library(${name} ${kind} ${C_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${C_DEPENDS} PRIVATE ${C_PRIVATE_DEPENDS})
    set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# tv_add_gtests(PREFIX TESTS a_test.cpp b_test.cpp LIBS lib1 lib2)
# One test program per file, named PREFIX_<file stem>.
function(tv_add_gtests prefix)
    cmake_parse_arguments(T "" "" "TESTS;LIBS" ${ARGN})
    foreach(test IN LISTS T_TESTS)
        get_filename_component(stem ${test} NAME_WE)
        tv_add_gtest(${prefix}_${stem} SOURCES ${test} LIBS ${T_LIBS})
    endforeach()
endfunction()

# tv_add_gtest(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2)
# One executable and one CTest entry per test program.
function(tv_add_gtest name)
    if(NOT TV_TESTS)
        return()
    endif()
    cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    add_test(NAME ${name} COMMAND ${name})
    tv_test_environment(environment ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT 600)
endfunction()

# tv_add_daemon_variant(TEST): runs test program TEST a second time, as NAME_daemon, with the
# driver reached through the driver-host daemon as programs reach it (built along).
function(tv_add_daemon_variant test)
    if(NOT TARGET ${test})
        return()
    endif()
    add_dependencies(${test} TVK310Host tvk310d)
    add_test(NAME ${test}_daemon COMMAND ${test})
    tv_test_environment(environment ${test}_daemon)
    list(FILTER environment EXCLUDE REGEX "^TVK310_BACKEND=")
    list(APPEND environment "TVK310_BACKEND=daemon")
    set_tests_properties(${test}_daemon PROPERTIES ENVIRONMENT "${environment}" TIMEOUT 600)
endfunction()

# tv_test_environment(OUT NAME): the test environment with a private runtime folder for test NAME.
function(tv_test_environment out name)
    set(environment ${TV_TEST_ENVIRONMENT})
    list(FILTER environment EXCLUDE REGEX "^XDG_RUNTIME_DIR=")
    # A short name: socket paths inside it must stay within the system's 108 bytes.
    string(SHA1 hash ${name})
    string(SUBSTRING ${hash} 0 8 hash)
    set(run ${TV_TEST_HOME}/run/${hash})
    file(MAKE_DIRECTORY ${run})
    file(CHMOD ${run} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    list(APPEND environment "XDG_RUNTIME_DIR=${run}")
    set(${out} ${environment} PARENT_SCOPE)
endfunction()

# tv_add_fuzz(NAME SOURCES target.cpp LIBS lib1 CORPUS dir)
# With TV_FUZZ (clang) builds the libFuzzer program fuzz_NAME. Otherwise builds a replay program
# that feeds every file of the checked-in corpus to the target, run by CTest.
function(tv_add_fuzz name)
    cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
    if(NOT F_CORPUS)
        set(F_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
    endif()
    if(TV_FUZZ)
        add_executable(fuzz_${name} ${F_SOURCES})
        target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
        target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    else()
        add_executable(fuzz_${name} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
        if(TV_TESTS)
            add_test(NAME fuzz_${name}_replay COMMAND fuzz_${name} ${F_CORPUS})
            set_tests_properties(fuzz_${name}_replay PROPERTIES ENVIRONMENT "${TV_TEST_ENVIRONMENT}" TIMEOUT 600)
        endif()
    endif()
    target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
    set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

# tv_add_bench(NAME SOURCES a.cpp LIBS lib1)
# A Google Benchmark program bench_NAME in bench/, for ./dev.sh bench (TV_BENCH). With the tests
# (TV_TESTS and TV_BENCH_SMOKE, not under ThreadSanitizer) it is built too, and CTest runs it once as
# bench_NAME_smoke: every benchmark of it briefly, its figures not judged (TV_BENCH_SMOKE=1 in its
# environment, see bench/BenchSmoke.h), so a benchmark that no longer runs turns the test run red.
function(tv_add_bench name)
    set(smoke OFF)
    if(TV_TESTS AND TV_BENCH_SMOKE AND NOT TV_TSAN)
        set(smoke ON)
    endif()
    if(NOT TV_BENCH AND NOT smoke)
        return()
    endif()
    cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
    find_package(benchmark REQUIRED)
    add_executable(bench_${name} ${B_SOURCES})
    target_link_libraries(bench_${name} PRIVATE ${B_LIBS} benchmark::benchmark_main)
    target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR})
    set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
    if(smoke)
        # The shortest minimum time there is: one iteration of each benchmark that sets none itself.
        add_test(NAME bench_${name}_smoke COMMAND bench_${name} --benchmark_min_time=0.000001)
        tv_test_environment(environment bench_${name}_smoke)
        list(APPEND environment "TV_BENCH_SMOKE=1")
        set_tests_properties(bench_${name}_smoke PROPERTIES ENVIRONMENT "${environment}" TIMEOUT 600)
    endif()
endfunction()

# Subfolders of the current folder that have a CMakeLists.txt, added in name order.
function(tv_add_subfolders)
    file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT children)
    foreach(child IN LISTS children)
        if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()

# tv_add_plugin(NAME SOURCES a.cpp b.ui c.qrc ... [DEPENDS lib ...] [OUTPUT_DIRECTORY dir])
# A plug-in: a MODULE library named NAME.so (no prefix, no version links) in lib/tarvic/plugins/,
# or in OUTPUT_DIRECTORY (test fixtures). It links the interfaces library, runs moc, uic and rcc,
# hides every symbol but the contract's exports (interfaces/PluginContract.h), and finds the
# libraries of lib/tarvic/ relative to its own folder.
function(tv_add_plugin name)
    cmake_parse_arguments(P "" "OUTPUT_DIRECTORY" "SOURCES;DEPENDS" ${ARGN})
    if(NOT P_OUTPUT_DIRECTORY)
        set(P_OUTPUT_DIRECTORY ${TV_PLUGIN_OUTPUT_DIRECTORY})
    endif()
    file(RELATIVE_PATH toLibraries ${P_OUTPUT_DIRECTORY} ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
    if(toLibraries STREQUAL "")
        set(toLibraries ".")
    endif()
    add_library(${name} MODULE ${P_SOURCES})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE tvInterfaces ${P_DEPENDS})
    set_target_properties(${name} PROPERTIES
        PREFIX ""
        SUFFIX ".so"
        LIBRARY_OUTPUT_DIRECTORY ${P_OUTPUT_DIRECTORY}
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        AUTOMOC ON
        AUTOUIC ON
        AUTORCC ON
        BUILD_WITH_INSTALL_RPATH ON
        INSTALL_RPATH "$ORIGIN/${toLibraries}")
endfunction()
