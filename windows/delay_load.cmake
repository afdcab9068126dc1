# Delay-import libraries for the system DLLs that the program must not load at its start.
#
# The program runs elevated from wherever it was downloaded to. For the DLLs of its import
# table the loader looks in the program's own folder first, unless the DLL is one of the
# system's KnownDLLs; a DLL planted beside the program would run inside it. The DLLs named
# here are therefore imported through delay-import libraries instead: the loader does not
# touch them at start-up, and each is loaded by the delay-load helper (mingw-w64's
# __delayLoadHelper2, in libmingwex, which the compiler driver links) with LoadLibrary on
# the first call of one of its functions, after wWinMain has restricted the DLL search to
# System32 (SetDefaultDllDirectories).
#
# Each library is made by dlltool from a .def file listing every function of MinGW-w64's
# own import library for that DLL, so that any function the program's code or its libraries
# call is covered; the import library's members that are no imports (libgdiplus.a's GUIDs
# and the data of its C++ classes) are copied into it. The libraries carry the import libraries' names (libcrypt32.a, ...) in
# one folder that the program's link searches before the system's: every -lcrypt32 of the
# program's link, the libraries' own included, resolves to the delay-import library, and
# none can fall back to the ordinary import.
#
#   kp_delay_import_libraries(<target> <library>...)
#     links <target> (an executable) with the delay-import libraries of the given
#     MinGW-w64 import libraries (crypt32 for libcrypt32.a, ...).
set(KP_DELAY_IMPORT_DIR ${CMAKE_BINARY_DIR}/delay-import)
file(MAKE_DIRECTORY ${KP_DELAY_IMPORT_DIR})

function(kp_delay_import_library library)
  if(TARGET kp_delay_import_${library})
    return()
  endif()
  find_file(KP_IMPORT_LIBRARY_${library} lib${library}.a PATH_SUFFIXES lib NO_DEFAULT_PATH
            PATHS ${CMAKE_FIND_ROOT_PATH} REQUIRED)
  set(import_library ${KP_IMPORT_LIBRARY_${library}})
  # The DLL's name as the import library records it ("CRYPT32.dll").
  execute_process(COMMAND ${CMAKE_DLLTOOL} --identify ${import_library}
                  OUTPUT_VARIABLE dll OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed OR NOT dll MATCHES "^[A-Za-z0-9_.-]+\\.dll$")
    message(FATAL_ERROR "dlltool --identify ${import_library}: no single DLL name (${dll})")
  endif()
  # Its functions: the code thunks (T) the import library defines, one for each export.
  # Each line: "<library>:<member>:<value> <type> <name>".
  execute_process(COMMAND ${CMAKE_NM} -A --defined-only ${import_library}
                  OUTPUT_VARIABLE symbols ERROR_QUIET RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "nm ${import_library} failed")
  endif()
  string(REGEX MATCHALL "[0-9a-f]+ T [A-Za-z_][A-Za-z0-9_@]*" thunks "${symbols}")
  # The members that are no imports: those that define no import symbol (__imp_..., nor the
  # import table's head and name).
  string(REGEX MATCHALL ":[^:\n]+:[0-9a-f]+ [A-Za-z] [^\n]+" entries "${symbols}")
  set(members "")
  set(import_members "")
  foreach(entry IN LISTS entries)
    string(REGEX MATCH "^:([^:]+):[0-9a-f]+ [A-Za-z] (.*)$" _ "${entry}")
    list(APPEND members ${CMAKE_MATCH_1})
    if(CMAKE_MATCH_2 MATCHES "^(__imp_|_head_|__lib.*_iname$)")
      list(APPEND import_members ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES members)
  list(REMOVE_ITEM members ${import_members})
  set(def "LIBRARY \"${dll}\"\nEXPORTS\n")
  set(count 0)
  foreach(thunk IN LISTS thunks)
    string(REGEX REPLACE "^[0-9a-f]+ T " "" name "${thunk}")
    string(APPEND def "  ${name}\n")
    math(EXPR count "${count} + 1")
  endforeach()
  if(count EQUAL 0)
    message(FATAL_ERROR "${import_library}: no functions found")
  endif()
  file(WRITE ${KP_DELAY_IMPORT_DIR}/${library}.def.new "${def}")
  file(COPY_FILE ${KP_DELAY_IMPORT_DIR}/${library}.def.new ${KP_DELAY_IMPORT_DIR}/${library}.def ONLY_IF_DIFFERENT)
  file(REMOVE ${KP_DELAY_IMPORT_DIR}/${library}.def.new)

  set(output ${KP_DELAY_IMPORT_DIR}/lib${library}.a)
  set(copy_members "")
  if(members)
    set(scratch ${KP_DELAY_IMPORT_DIR}/${library}-members)
    set(copy_members COMMAND ${CMAKE_COMMAND} -E rm -rf ${scratch}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${scratch}
                     COMMAND ${CMAKE_COMMAND} -E chdir ${scratch} ${CMAKE_AR} x ${import_library} ${members}
                     COMMAND ${CMAKE_COMMAND} -E chdir ${scratch} ${CMAKE_AR} rs ${output} ${members})
  endif()
  add_custom_command(OUTPUT ${output}
                     COMMAND ${CMAKE_COMMAND} -E remove -f ${output}
                     COMMAND ${CMAKE_DLLTOOL} --input-def ${KP_DELAY_IMPORT_DIR}/${library}.def --dllname ${dll}
                             --output-delaylib ${output}
                     ${copy_members}
                     DEPENDS ${KP_DELAY_IMPORT_DIR}/${library}.def ${import_library}
                     COMMENT "Delay-import library for ${dll}" VERBATIM)
  add_custom_target(kp_delay_import_${library} DEPENDS ${output})
endfunction()

function(kp_delay_import_libraries target)
  foreach(library IN LISTS ARGN)
    kp_delay_import_library(${library})
    add_dependencies(${target} kp_delay_import_${library})
    # The program relinks when a library changes.
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${KP_DELAY_IMPORT_DIR}/lib${library}.a)
  endforeach()
  target_link_directories(${target} BEFORE PRIVATE ${KP_DELAY_IMPORT_DIR})
endfunction()
