# Holds the layers (CheckLayers.cmake) for links: a target links only targets of the folders its
# layer may use. Run as a test on what the configure run wrote (LinkGraph.cmake):
#   cmake -DGRAPH=<build>/layers/links.txt -P CheckLinks.cmake
# An upward or sideways link fails it and names both targets and the rule. PLANT adds one more
# line of the graph's form ("name|folder|sources|links") before the check, to show that a planted
# link fails.
#
# Targets whose sources all lie in tests/ folders (test programs and their helpers beside a
# component) and targets of folders in no layer (bench/, fuzz/, examples/) link what they drive.
# A granted header also grants linking a target that compiles its source beside it.

cmake_minimum_required(VERSION 3.25)
cmake_policy(SET CMP0007 NEW) # empty fields of a line stay fields

set(TV_LAYERS_ONLY TRUE)
include(${CMAKE_CURRENT_LIST_DIR}/CheckLayers.cmake)

if(NOT GRAPH)
    message(FATAL_ERROR "usage: cmake -DGRAPH=<link graph> [-DPLANT=<line>] -P CheckLinks.cmake")
endif()
file(STRINGS "${GRAPH}" lines)
if(PLANT)
    list(APPEND lines "${PLANT}")
endif()

set(names "")
foreach(line IN LISTS lines)
    string(REPLACE "|" ";" fields "${line}|")
    list(GET fields 0 name)
    list(GET fields 1 folder)
    list(GET fields 2 sources)
    list(GET fields 3 links)
    if(sources MATCHES "NOTFOUND$")
        set(sources "")
    endif()
    string(REPLACE "," ";" TV_SOURCES_${name} "${sources}")
    string(REPLACE "," ";" TV_LINKS_${name} "${links}")
    set(TV_FOLDER_${name} "${folder}")
    list(APPEND names ${name})
endforeach()

# Whether all sources of a target lie in tests/ folders.
function(tv_test_target name out)
    set(test FALSE)
    if(TV_SOURCES_${name})
        set(test TRUE)
        foreach(source IN LISTS TV_SOURCES_${name})
            if(NOT source MATCHES "(^|/)tests/")
                set(test FALSE)
            endif()
        endforeach()
    endif()
    set(${out} ${test} PARENT_SCOPE)
endfunction()

# The layer of a target: that of its sources when they all lie in one (a folder's CMakeLists.txt
# may make a target of a deeper layer, as addonry/ makes the one of addonry/version/), else that of
# the folder that made it.
function(tv_target_layer name out)
    set(layer "")
    foreach(source IN LISTS TV_SOURCES_${name})
        tv_layer_of("${source}" sourceLayer)
        if(layer STREQUAL "")
            set(layer "${sourceLayer}")
        elseif(NOT layer STREQUAL sourceLayer)
            set(layer "")
            break()
        endif()
    endforeach()
    if(layer STREQUAL "")
        tv_layer_of("${TV_FOLDER_${name}}/CMakeLists.txt" layer)
    endif()
    set(${out} "${layer}" PARENT_SCOPE)
endfunction()

set(violations "")
set(checked 0)
foreach(name IN LISTS names)
    tv_target_layer(${name} own)
    tv_test_target(${name} test)
    if(own STREQUAL "" OR test)
        continue()
    endif()
    foreach(link IN LISTS TV_LINKS_${name})
        if(NOT DEFINED TV_FOLDER_${link})
            continue() # not made by this build
        endif()
        math(EXPR checked "${checked} + 1")
        tv_target_layer(${link} theirs)
        if(theirs STREQUAL "")
            continue()
        endif()
        tv_layer_allows("${own}" "${theirs}" allowed)
        if(allowed)
            continue()
        endif()
        set(granted FALSE)
        foreach(source IN LISTS TV_SOURCES_${link})
            string(REGEX REPLACE "\\.[^./]+$" ".h" header "${source}")
            tv_layer_grants("${own}" "${header}" grant)
            if(grant)
                set(granted TRUE)
            endif()
        endforeach()
        if(granted)
            continue()
        endif()
        tv_layer_allowed_text("${own}" text)
        list(APPEND violations "${name} (${own}/) links ${link} (${theirs}/), but ${own}/ may use ${text}")
    endforeach()
endforeach()

tv_layers_report(violations link "${checked} links")
