# Holds the layers: which folder's code may include which folder's headers, and link which folder's
# targets. Run as a test (cmake -DSOURCE_DIR=... -P CheckLayers.cmake); an upward or sideways
# include fails it and names the file, the line and the rule. The link check (CheckLinks.cmake)
# reads the same rows: included with TV_LAYERS_ONLY set, this file gives the rows and the
# functions over them and checks nothing.
#
# A folder's code may always include its own folder. Tests, benchmarks, fuzz targets and examples
# may include whatever they drive, so tests/ folders and bench/, fuzz/, examples/ are not checked.
# The longest folder that matches a path decides its layer (driver/kernel before driver).

cmake_minimum_required(VERSION 3.25)

# folder -> folders it may include besides itself
set(TV_LAYER_platform "")
set(TV_LAYER_protocol "")
set(TV_LAYER_driver/kernel "platform")
set(TV_LAYER_driver "driver/kernel;protocol;platform")
set(TV_LAYER_cardapi "cardapi/api;protocol;platform")
set(TV_LAYER_cardapi/api "cardapi;protocol;platform")
set(TV_LAYER_sim/card "protocol;platform")
set(TV_LAYER_sim/usb "sim/card;protocol;platform")
set(TV_LAYER_sim "sim/card;protocol;platform")
set(TV_LAYER_devicehost "driver;driver/kernel;sim;sim/card;protocol;platform")
set(TV_LAYER_relayo "platform")
# Developer and admin tools: the card API's public header, the simulated hardware and the driver
# host's surface, not the insides of the card library or the driver.
set(TV_LAYER_tools "cardapi/api;devicehost;sim;sim/card;sim/usb;protocol;platform")
# The Qt side: apps -> plugins -> appservices -> addonry -> interfaces -> packet, imagelib. Every
# Qt folder may use the version value (addonry/version), the card API's public header and
# protocol/; the card API itself only through its exported functions. The file version macros
# (header only) let a Qt library or program carry its version resource.
set(TV_QT_SHARED "addonry/version;cardapi/api;protocol;platform/FileVersion.h")
set(TV_LAYER_addonry/version "protocol")
set(TV_LAYER_packet "${TV_QT_SHARED}")
set(TV_LAYER_imagelib "${TV_QT_SHARED}")
set(TV_LAYER_interfaces "packet;imagelib;plugins/mantlet/cardinfo;${TV_QT_SHARED}")
# The plug-in manager loads code under the one rule for loaded code (header and its small target).
set(TV_LAYER_addonry "interfaces;packet;imagelib;${TV_QT_SHARED};platform/TrustedLibrary.h")
set(TV_LAYER_appservices "addonry;interfaces;packet;imagelib;${TV_QT_SHARED}")
set(TV_LAYER_plugins "appservices;addonry;interfaces;packet;imagelib;plugins/mantlet/cardinfo;${TV_QT_SHARED}")
set(TV_LAYER_apps "plugins;appservices;addonry;interfaces;packet;imagelib;plugins/mantlet/cardinfo;${TV_QT_SHARED}")
set(TV_LAYERS platform protocol driver/kernel driver cardapi cardapi/api sim/card sim/usb sim devicehost relayo tools
    addonry/version addonry packet imagelib interfaces appservices plugins apps)
# The widget set plug-in needs only its interfaces and the plug-in contract.
set(TV_LAYER_plugins/guiext "interfaces;${TV_QT_SHARED}")
list(APPEND TV_LAYERS plugins/guiext)
# The card value types travel through the interfaces, so the interfaces, the plug-ins and the
# programs may use them; they themselves hold only Qt values over the card API's records.
set(TV_LAYER_plugins/mantlet/cardinfo "${TV_QT_SHARED}")
list(APPEND TV_LAYERS plugins/mantlet/cardinfo)
# The card API wrapper reads file versions and finds the system folder through the platform layer
# (it loads the card API under the rule for loaded code through addonry/TrustedQLibrary.h, whose
# code it has with the platform target it links).
set(TV_LAYER_plugins/mantlet "${TV_LAYER_plugins};platform/FileVersion.h;platform/LoadedDrivers.h")
list(APPEND TV_LAYERS plugins/mantlet)
# Besides layers, an entry may grant a part of one: a folder (ending in "/") or a single header;
# a header granted also grants linking the target that compiles its source beside it.
# The tracer control program reads and writes the tracer block through the library's own code,
# linked on its own, and is reached by the library's window message.
set(TV_LAYER_apps/tracercontrol "${TV_LAYER_apps};cardapi/core/SharedMemory.h;cardapi/core/TracerSettingsBlock.h;cardapi/core/TracerSettingsRecord.h;platform/WindowMessage.h")
list(APPEND TV_LAYERS apps/tracercontrol)
# The network-device plug-in binds libRelayo.so at run time: of relayo/ it knows the C header only;
# it loads it under the rule for loaded code (addonry/TrustedQLibrary.h, linking its small target).
set(TV_LAYER_plugins/renovo_pocklet "${TV_LAYER_plugins};relayo/RelayoCom.h;platform/TrustedLibrary.h")
list(APPEND TV_LAYERS plugins/renovo_pocklet)

# The layer a path (relative to the source root) belongs to, or "" for none.
function(tv_layer_of path out)
    set(best "")
    set(bestLength 0)
    string(LENGTH "${path}" pathLength)
    foreach(layer IN LISTS TV_LAYERS)
        string(LENGTH "${layer}" length)
        if(length GREATER_EQUAL pathLength)
            continue() # a path shorter than the layer's name lies outside it
        endif()
        string(SUBSTRING "${path}/" 0 ${length} head)
        string(SUBSTRING "${path}/" ${length} 1 next)
        if(head STREQUAL layer AND next STREQUAL "/" AND length GREATER bestLength)
            set(best "${layer}")
            set(bestLength ${length})
        endif()
    endforeach()
    set(${out} "${best}" PARENT_SCOPE)
endfunction()

# Whether code of layer `own` may use layer `theirs` as a whole.
function(tv_layer_allows own theirs out)
    if(theirs STREQUAL own OR theirs IN_LIST TV_LAYER_${own})
        set(${out} TRUE PARENT_SCOPE)
    else()
        set(${out} FALSE PARENT_SCOPE)
    endif()
endfunction()

# Whether one of the grants of layer `own` covers `path` (a file relative to the source root).
function(tv_layer_grants own path out)
    set(granted FALSE)
    foreach(entry IN LISTS TV_LAYER_${own})
        string(LENGTH "${entry}" length)
        string(SUBSTRING "${path}" 0 ${length} head)
        if(path STREQUAL entry OR (entry MATCHES "/$" AND head STREQUAL entry))
            set(granted TRUE)
        endif()
    endforeach()
    set(${out} ${granted} PARENT_SCOPE)
endfunction()

# The layers allowed to `own`, as text for a message.
function(tv_layer_allowed_text own out)
    string(REPLACE ";" ", " allowed "${TV_LAYER_${own}}")
    if(allowed STREQUAL "")
        set(allowed "nothing")
    endif()
    set(${out} "${allowed}" PARENT_SCOPE)
endfunction()

# Ends a check: fails it with every violation found, one a line, or tells how much held. `found`
# names the caller's list of violations; `kind` is what breaks ("include", "link"), `held` what
# held.
function(tv_layers_report found kind held)
    set(violations "${${found}}")
    if(violations)
        list(LENGTH violations count)
        string(REPLACE ";" "\n  " text "${violations}")
        message(FATAL_ERROR "${count} ${kind}(s) break the layers:\n  ${text}")
    endif()
    message(STATUS "layers hold in ${held}")
endfunction()

if(TV_LAYERS_ONLY)
    return()
endif()

if(NOT SOURCE_DIR)
    message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<repository root> -P CheckLayers.cmake")
endif()

set(violations "")
set(checked 0)
foreach(layer IN LISTS TV_LAYERS)
    if(NOT IS_DIRECTORY "${SOURCE_DIR}/${layer}")
        continue()
    endif()
    file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.cpp")
    foreach(file IN LISTS files)
        if(file MATCHES "(^|/)tests/")
            continue()
        endif()
        tv_layer_of("${file}" own)
        if(NOT own STREQUAL layer)
            continue() # a deeper layer checks it
        endif()
        math(EXPR checked "${checked} + 1")
        file(STRINGS "${SOURCE_DIR}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" target "${line}")
            if(target MATCHES "^ui_[A-Za-z0-9_]+\\.h$")
                continue() # made by uic from a form of the same folder, in the build tree
            endif()
            tv_layer_of("${target}" theirs)
            if(theirs STREQUAL "")
                if(NOT target MATCHES "/")
                    list(APPEND violations "${file}: \"${target}\" is not written from the repository root")
                endif()
                continue()
            endif()
            tv_layer_allows("${own}" "${theirs}" allowed)
            tv_layer_grants("${own}" "${target}" granted)
            if(allowed OR granted)
                continue()
            endif()
            tv_layer_allowed_text("${own}" allowed)
            list(APPEND violations "${file}: includes \"${target}\", but ${own}/ may include ${allowed}")
        endforeach()
    endforeach()
endforeach()

tv_layers_report(violations include "${checked} files")
