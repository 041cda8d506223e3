# The Windows resources (version information, icon group 32512, manifest), compiled with the
# resource compiler and linked into every executable of the build. Included at the end of the
# top-level CMakeLists.txt, so that it sees every executable target.
enable_language(RC)
add_library(nurv_windows_resources OBJECT ${CMAKE_CURRENT_LIST_DIR}/resources/nurv.rc)
target_include_directories(nurv_windows_resources PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/resources ${PROJECT_SOURCE_DIR}/icons)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/resources/nurv.rc APPEND PROPERTY OBJECT_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/resources/nurv.manifest ${PROJECT_SOURCE_DIR}/icons/icon.ico)

function(nurv_collect_executables directory out)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  set(found)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    nurv_collect_executables(${subdirectory} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

nurv_collect_executables(${PROJECT_SOURCE_DIR} nurv_executables)
foreach(executable IN LISTS nurv_executables)
  target_sources(${executable} PRIVATE $<TARGET_OBJECTS:nurv_windows_resources>)
endforeach()

# The resources as a reader of the built executables sees them (wrestool, icotool, on the host).
if(NURV_BUILD_TESTS)
  find_program(WRESTOOL wrestool)
  if(WRESTOOL)
    set(nurv_executable_files)
    foreach(executable IN LISTS nurv_executables)
      # The test program itself is large and slow to read; it links the same resource object.
      if(NOT executable STREQUAL "unit_tests")
        list(APPEND nurv_executable_files $<TARGET_FILE:${executable}>)
      endif()
    endforeach()
    add_test(NAME windows_resources
      COMMAND bash ${PROJECT_SOURCE_DIR}/tests/check_windows_resources.sh ${nurv_executable_files})
  endif()
endif()
