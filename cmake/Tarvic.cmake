# Helpers shared by every component.

# Environment every test runs in: Qt without a display, the driver hosted in the test's own process
# unless the test asks for the driver-host daemon. Runtime, state and configuration folders of its
# own come on top (tv_add_test), so that tests never meet the developer's running programs, shared
# blocks, daemon, flash images or configuration, nor those of another checkout or of each other.
set(TV_TEST_ENVIRONMENT
    "TVK310_BACKEND=inproc"
    "QT_QPA_PLATFORM=offscreen"
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/tools/tsan.supp"
    "TV_TEST_TIME_LIMIT=600")
# Time limits are guards against a hang, never what a test measures: each test's limit (above, or
# its own from tv_test_time_limit) and every guard inside a test (testsupport/TestTime.h) is what is
# ample on a quiet machine times one scale, TV_TEST_TIME_SCALE, which a busy machine raises in the
# environment of ctest. The ThreadSanitizer build runs three to five times slower than the others,
# so its tests start from a scale of 4 (cmake/TestFolders.sh multiplies the two).
if(TV_TSAN)
    list(APPEND TV_TEST_ENVIRONMENT "TV_TEST_BUILD_TIME_SCALE=4")
endif()

# The tests' folders live under the system's temporary folder, short whatever the checkout's
# depth: <tmp>/tvt-<build folder's hash>/<test's name>.XXXXXX/{run,state,config}, one for each run
# of a test (cmake/TestFolders.sh): removed when the test passes, kept when it fails.
if(DEFINED ENV{TMPDIR} AND IS_ABSOLUTE "$ENV{TMPDIR}")
    set(TV_TEST_TEMP "$ENV{TMPDIR}")
else()
    set(TV_TEST_TEMP /tmp)
endif()
string(SHA1 TV_TEST_ROOT ${CMAKE_BINARY_DIR})
string(SUBSTRING ${TV_TEST_ROOT} 0 8 TV_TEST_ROOT)
set(TV_TEST_ROOT ${TV_TEST_TEMP}/tvt-${TV_TEST_ROOT})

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

# tv_component_include_directory(NAME OUT): the include folder a component's users get: a folder
# of the build tree in which the component's own folder appears under its path from the repository
# root (build/include/tvKernel/driver/kernel -> driver/kernel/), so that "driver/kernel/Irp.h"
# reaches that component's headers and nothing else.
function(tv_component_include_directory name out)
    file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    set(root ${CMAKE_BINARY_DIR}/include/${name})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
    set(${out} ${root} PARENT_SCOPE)
endfunction()

# tv_add_component(NAME KIND [SOURCES a.cpp ...] [DEPENDS lib ...] [PRIVATE_DEPENDS lib ...])
# One library of a component folder. KIND is STATIC, SHARED, MODULE, OBJECT or INTERFACE (header
# only). Includes are written from the repository root ("cardapi/core/Error.h"); which folder may
# include and link which is held by the layer checks (cmake/CheckLayers.cmake), run as tests.
# Users of the component get its own folder as include path (tv_component_include_directory), not
# the repository root. Sources are listed by name, symbols are hidden unless exported on purpose.
function(tv_add_component name kind)
    cmake_parse_arguments(C "" "" "SOURCES;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
    tv_component_include_directory(${name} own)
    if(kind STREQUAL "INTERFACE")
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${own})
        target_link_libraries(${name} INTERFACE ${C_DEPENDS})
        return()
    endif()
    add_library(${name} ${kind} ${C_SOURCES})
    target_include_directories(${name} PUBLIC ${own} PRIVATE ${CMAKE_SOURCE_DIR})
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

# tv_add_test(NAME name COMMAND program [ARGS...] [WORKING_DIRECTORY dir] [WITHOUT_FOLDERS])
# A CTest entry, as add_test makes it (a target's name first in COMMAND stands for its file), run
# in runtime, state and configuration folders of its own (cmake/TestFolders.sh) with the test
# environment. WITHOUT_FOLDERS: for checks of the source tree that start no program of the suite,
# so that one expected to fail leaves no folder behind. Every test is added through it.
function(tv_add_test)
    cmake_parse_arguments(T "WITHOUT_FOLDERS" "NAME;WORKING_DIRECTORY" "COMMAND" ${ARGN})
    list(POP_FRONT T_COMMAND program)
    if(TARGET ${program})
        set(program $<TARGET_FILE:${program}>)
    endif()
    set(where)
    if(T_WORKING_DIRECTORY)
        set(where WORKING_DIRECTORY ${T_WORKING_DIRECTORY})
    endif()
    if(T_WITHOUT_FOLDERS)
        add_test(NAME ${T_NAME} COMMAND ${program} ${T_COMMAND} ${where})
    else()
        add_test(NAME ${T_NAME} COMMAND /bin/sh ${TV_TEST_FOLDERS} ${TV_TEST_ROOT} ${T_NAME} ${program} ${T_COMMAND} ${where})
    endif()
    set_property(GLOBAL APPEND PROPERTY TV_ADDED_TESTS ${T_NAME})
    set_property(TEST ${T_NAME} PROPERTY ENVIRONMENT "${TV_TEST_ENVIRONMENT}")
endfunction()
set(TV_TEST_FOLDERS ${CMAKE_CURRENT_LIST_DIR}/TestFolders.sh)
set(TV_TSAN_QT_POOL ${CMAKE_CURRENT_LIST_DIR}/TsanQtPool.cpp)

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
    if(TV_TSAN)
        # Qt GUI paints without Qt's thread pool, whose hand-overs the sanitizer cannot see; exported
        # so that Qt GUI binds to it also when a plug-in brings Qt GUI in.
        target_sources(${name} PRIVATE ${TV_TSAN_QT_POOL})
        target_link_options(${name} PRIVATE "LINKER:--export-dynamic-symbol=_ZNK11QThreadPool8containsEPK7QThread")
    endif()
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    tv_add_test(NAME ${name} COMMAND ${name})
endfunction()

# tv_add_daemon_variant(TEST): runs test program TEST a second time, as NAME_daemon, with the
# driver reached through the driver-host daemon as programs reach it (built along).
function(tv_add_daemon_variant test)
    if(NOT TARGET ${test})
        return()
    endif()
    add_dependencies(${test} TVK310Host tvk310d)
    tv_add_test(NAME ${test}_daemon COMMAND ${test})
    tv_test_through_daemon(${test}_daemon)
endfunction()

# tv_test_set_environment(NAME VALUE TEST...): the variable NAME of each test's environment is VALUE,
# in place of what it was; tests not added are passed over.
function(tv_test_set_environment name value)
    foreach(test IN LISTS ARGN)
        if(NOT TEST ${test})
            continue()
        endif()
        get_test_property(${test} ENVIRONMENT environment)
        list(FILTER environment EXCLUDE REGEX "^${name}=")
        list(APPEND environment "${name}=${value}")
        set_tests_properties(${test} PROPERTIES ENVIRONMENT "${environment}")
    endforeach()
endfunction()

# tv_test_through_daemon(TEST): test TEST reaches the driver through the driver-host daemon, as
# programs do, instead of hosting it in its own process.
function(tv_test_through_daemon test)
    tv_test_set_environment(TVK310_BACKEND daemon ${test})
endfunction()

# tv_test_time_limit(SECONDS TEST...): the time limit of a test program that takes minutes even on a
# quiet machine, in place of the 600 s of the others. A limit guards against a hang and never fires
# on a busy machine: it is ten times what the program takes on a quiet one, where a test program
# runs up to seven times slower beside a second suite and other work (load 30 on 8 cores). A test
# that runs out of its limit (times TV_TEST_TIME_SCALE) ends with its folders kept, the line that
# names them and where its threads waited (cmake/TestFolders.sh); CTest sets no limit of its own.
function(tv_test_time_limit seconds)
    tv_test_set_environment(TV_TEST_TIME_LIMIT ${seconds} ${ARGN})
endfunction()

# tv_test_screen(WIDTH HEIGHT TEST...): the tests draw on an offscreen screen of that size instead of
# Qt's 800 x 800, for windows whose whole layout a test looks at (their size fitted to the screen).
function(tv_test_screen width height)
    set(config ${CMAKE_BINARY_DIR}/test-screens/${width}x${height}.json)
    file(WRITE ${config} "{\"screens\": [{\"name\": \"${width}x${height}\", \"x\": 0, \"y\": 0, "
                         "\"width\": ${width}, \"height\": ${height}, \"logicalDpi\": 96, "
                         "\"logicalBaseDpi\": 96, \"dpr\": 1}]}\n")
    tv_test_set_environment(QT_QPA_PLATFORM offscreen:configfile=${config} ${ARGN})
endfunction()

# tv_test_environment(OUT NAME): the environment test NAME runs in (its folders come on top).
function(tv_test_environment out name)
    set(${out} ${TV_TEST_ENVIRONMENT} PARENT_SCOPE)
endfunction()

# Once the whole tree is configured: every test was added by tv_add_test, which gives it its
# folders and the test environment.
function(tv_check_tests_added dir)
    get_property(added GLOBAL PROPERTY TV_ADDED_TESTS)
    get_property(tests DIRECTORY ${dir} PROPERTY TESTS)
    foreach(test IN LISTS tests)
        if(NOT test IN_LIST added)
            file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${dir})
            message(FATAL_ERROR "${folder}/: test ${test} is added with add_test; add it with tv_add_test "
                                "(cmake/Tarvic.cmake), which runs it in folders of its own")
        endif()
    endforeach()
    get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(child IN LISTS children)
        tv_check_tests_added(${child})
    endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tv_check_tests_added ${CMAKE_SOURCE_DIR})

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
            tv_add_test(NAME fuzz_${name}_replay COMMAND fuzz_${name} ${F_CORPUS})
            # The hostile inputs of the corpus (hostile_*, fuzz/hostile_xml.py) once more, each to be
            # answered within 5 s.
            file(GLOB hostile ${F_CORPUS}/hostile_*)
            if(hostile)
                list(SORT hostile)
                tv_add_test(NAME fuzz_${name}_hostile COMMAND fuzz_${name} --deadline 5 ${hostile})
            endif()
        endif()
    endif()
    target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
    target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR})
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
        tv_add_test(NAME bench_${name}_smoke COMMAND bench_${name} --benchmark_min_time=0.000001)
        tv_test_environment(environment bench_${name}_smoke)
        list(APPEND environment "TV_BENCH_SMOKE=1")
        set_tests_properties(bench_${name}_smoke PROPERTIES ENVIRONMENT "${environment}")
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
    if(P_OUTPUT_DIRECTORY STREQUAL TV_PLUGIN_OUTPUT_DIRECTORY)
        set_property(GLOBAL APPEND PROPERTY TV_PLUGINS ${name})
    endif()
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
