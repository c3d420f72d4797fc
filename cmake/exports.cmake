# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
# What the linkers are told to export, made from the library's one export list,
# src/job/exports.txt: the version script of libzintra.so and the module definition of
# zintra.dll; and the module definitions of the Windows builds as their dlltool takes them.
# A change to the list configures the build again.
set(ZINTRA_EXPORT_LIST ${PROJECT_SOURCE_DIR}/src/job/exports.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZINTRA_EXPORT_LIST})

# The names in the list that the library of `system` (linux or windows) exports, as the list
# writes them, in `result`.
function(zintra_exports_of system result)
    file(STRINGS ${ZINTRA_EXPORT_LIST} lines REGEX "^[^#]")
    set(names "")
    foreach(line IN LISTS lines)
        string(REGEX MATCHALL "[^ \t]+" fields "${line}")
        list(LENGTH fields count)
        if(count LESS 3)
            continue()
        endif()
        list(POP_FRONT fields name since)
        if(system IN_LIST fields)
            list(APPEND names ${name})
        endif()
    endforeach()
    set(${result} ${names} PARENT_SCOPE)
endfunction()

# Writes the version script of libzintra.so to `path`: the list's Linux exports are global,
# everything else local, also what the C++ runtime's templates would export.
function(zintra_write_version_script path)
    zintra_exports_of(linux names)
    set(script "# Made from src/job/exports.txt.\n{\n    global:\n")
    foreach(name IN LISTS names)
        string(APPEND script "        ${name};\n")
    endforeach()
    string(APPEND script "    local: *;\n};\n")
    file(GENERATE OUTPUT ${path} CONTENT "${script}")
endfunction()

# The text of a module definition, `definition`, as this build's dlltool takes it, in
# `result`. The name of a 32-bit stdcall function carries its argument size (name@N); x64
# has one calling convention, whose names carry none, so the 64-bit build leaves it out.
function(zintra_definition_for_this_build definition result)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        string(REGEX REPLACE "([A-Za-z0-9_])@[0-9]+" "\\1" definition "${definition}")
    endif()
    set(${result} "${definition}" PARENT_SCOPE)
endfunction()

# Writes the module definition of zintra.dll to `path`, from which the import libraries are
# made.
function(zintra_write_module_definition path)
    zintra_exports_of(windows names)
    set(definition "; Made from src/job/exports.txt.\nLIBRARY zintra.dll\nEXPORTS\n")
    foreach(name IN LISTS names)
        string(APPEND definition "    ${name}\n")
    endforeach()
    zintra_definition_for_this_build("${definition}" definition)
    file(GENERATE OUTPUT ${path} CONTENT "${definition}")
endfunction()

# The module definition file `source` as this build's dlltool takes it, in `result`: the
# file itself for 32 bits, a copy in the build folder for 64.
function(zintra_module_definition source result)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        set(${result} ${source} PARENT_SCOPE)
        return()
    endif()
    file(READ ${source} definition)
    zintra_definition_for_this_build("${definition}" definition)
    get_filename_component(name ${source} NAME)
    file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name} CONTENT "${definition}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    set(${result} ${CMAKE_CURRENT_BINARY_DIR}/${name} PARENT_SCOPE)
endfunction()
