# Whether the build checks the standard library's preconditions (_GLIBCXX_ASSERTIONS): an accessor
# used on the wrong outcome (error() of a value, * of an empty result, an index out of range)
# stops the program at that call instead of reading whatever the memory holds.
#
# NURV_STDLIB_ASSERTIONS: AUTO (the default) decides at every configure: on for builds that build
# the tests, except Release and MinSizeRel, so that a tree reconfigured for a release leaves them
# off. ON or OFF, set by hand, stays whatever the build type.
set(nurv_assertions_help
    "Check the standard library's preconditions (_GLIBCXX_ASSERTIONS): AUTO (by build type), ON or OFF")
# A tree configured before AUTO existed holds the value that its first build type chose, as a
# setting of type BOOL with the old description; a value given by hand has another description.
get_property(nurv_assertions_old_help CACHE NURV_STDLIB_ASSERTIONS PROPERTY HELPSTRING)
if(nurv_assertions_old_help STREQUAL
   "Check the standard library's preconditions (_GLIBCXX_ASSERTIONS)")
  set(NURV_STDLIB_ASSERTIONS AUTO CACHE STRING "${nurv_assertions_help}" FORCE)
endif()
set(NURV_STDLIB_ASSERTIONS AUTO CACHE STRING "${nurv_assertions_help}")
set_property(CACHE NURV_STDLIB_ASSERTIONS PROPERTY STRINGS AUTO ON OFF)

string(TOUPPER "${NURV_STDLIB_ASSERTIONS}" nurv_assertions_setting)
if(nurv_assertions_setting STREQUAL "AUTO" OR nurv_assertions_setting STREQUAL "")
  if(NURV_BUILD_TESTS AND NOT CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
    set(nurv_stdlib_assertions ON)
  else()
    set(nurv_stdlib_assertions OFF)
  endif()
elseif(NURV_STDLIB_ASSERTIONS)
  set(nurv_stdlib_assertions ON)
else()
  set(nurv_stdlib_assertions OFF)
endif()
if(nurv_stdlib_assertions)
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
endif()
