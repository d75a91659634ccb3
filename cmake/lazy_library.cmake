# A library that the program loads the first time it needs it (os/lazy_library.h):
# compiled against its headers, not linked. kriz_lazy_library(PREFIX module)
# finds it with pkg-config and sets PREFIX_SONAME, the name to load it by,
# read from the library's own dynamic section; every such name also goes on
# KRIZ_LAZY_LIBRARY_FILES (a global property) for the package's dependencies.
function(kriz_lazy_library prefix module)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(${prefix} REQUIRED ${module})
  list(GET ${prefix}_LINK_LIBRARIES 0 file)
  file(REAL_PATH "${file}" file)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p "${file}" OUTPUT_VARIABLE dynamic
                  COMMAND_ERROR_IS_FATAL ANY)
  if(NOT dynamic MATCHES "SONAME +([^\n ]+)")
    message(FATAL_ERROR "${file} names no SONAME")
  endif()
  set(${prefix}_SONAME ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(${prefix}_INCLUDE_DIRS ${${prefix}_INCLUDE_DIRS} PARENT_SCOPE)
  set(${prefix}_CFLAGS_OTHER ${${prefix}_CFLAGS_OTHER} PARENT_SCOPE)
  get_filename_component(dir "${file}" DIRECTORY)
  set_property(GLOBAL APPEND PROPERTY KRIZ_LAZY_LIBRARY_FILES "${dir}/${CMAKE_MATCH_1}")
endfunction()
