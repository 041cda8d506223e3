# Delay-loaded system libraries (Windows build). A library imported the ordinary way is loaded
# when the program starts, before any of its code runs, and Windows looks for it in the program's
# folder first: a file of that name beside the program (in Downloads, say) would be loaded
# instead. Libraries that Windows does not protect itself (not among its "known DLLs") are
# therefore delay-loaded: loaded at their first call, after the program has kept the search to
# the system folder (platform::restrict_dll_search).
#
# nurv_delay_load(<name>) makes the imported target nurv_delay_<name>: a delay-import library for
# <name>.dll, made with binutils' dlltool from the functions that mingw-w64's import library of
# the same name exports.
function(nurv_delay_load name)
  find_library(NURV_IMPORT_LIB_${name} NAMES ${name} REQUIRED)
  set(import_lib ${NURV_IMPORT_LIB_${name}})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${import_lib})
  execute_process(COMMAND ${CMAKE_NM} --defined-only ${import_lib}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE listed ERROR_QUIET)
  string(REGEX MATCHALL "__imp_[A-Za-z0-9_]+" imports "${symbols}")
  list(REMOVE_DUPLICATES imports)
  if(NOT listed EQUAL 0 OR NOT imports)
    message(FATAL_ERROR "cannot list the functions of ${import_lib}")
  endif()
  list(TRANSFORM imports REPLACE "^__imp_" "")
  list(JOIN imports "\n" exports)
  set(dir ${CMAKE_BINARY_DIR}/delay_load)
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/${name}.def "LIBRARY ${name}.dll\nEXPORTS\n${exports}\n")
  execute_process(
    COMMAND ${CMAKE_DLLTOOL} --input-def ${dir}/${name}.def --dllname ${name}.dll
      --output-delaylib ${dir}/lib${name}_delay.a
    RESULT_VARIABLE made)
  if(NOT made EQUAL 0)
    message(FATAL_ERROR "cannot make the delay-import library of ${name}.dll")
  endif()
  add_library(nurv_delay_${name} STATIC IMPORTED GLOBAL)
  set_target_properties(nurv_delay_${name} PROPERTIES IMPORTED_LOCATION ${dir}/lib${name}_delay.a)
endfunction()
