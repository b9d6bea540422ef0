# The build wiring the unit tests (tests/CMakeLists.txt) and the fuzz targets
# (tests/fuzz/CMakeLists.txt) share: the Win32 stand-in they link in place of the system's DLLs,
# and the program's identifiers that the tests' fixture reads from src/resource.h.

set(FLASH_STANDIN_DIR "${CMAKE_CURRENT_LIST_DIR}/../tests/win32")
cmake_path(NORMAL_PATH FLASH_STANDIN_DIR)

# flash_add_standin(<target> MISUSE <source> [OPTIONS <compile option>...])
# A static library of the stand-in: one part per DLL it stands in for, around the state they
# share (win32_stub.h), and the MISUSE source, which says what a misuse of a call does where the
# stand-in is used (stub::misuse: a failed test, or a fuzz finding).
function(flash_add_standin target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "MISUSE" "OPTIONS")
  if(NOT arg_MISUSE)
    message(FATAL_ERROR "flash_add_standin(${target}): MISUSE <source> is required")
  endif()
  set(dir "${FLASH_STANDIN_DIR}")
  add_library(${target} STATIC
    ${dir}/win32_stub.cpp
    ${dir}/user32.cpp
    ${dir}/comctl32.cpp
    ${dir}/kernel32.cpp
    ${dir}/winspool.cpp
    ${dir}/wsock32.cpp
    ${dir}/stackguard_stub.cpp
    ${arg_MISUSE})
  target_include_directories(${target} PUBLIC ${dir})
  if(arg_OPTIONS)
    target_compile_options(${target} PRIVATE ${arg_OPTIONS})
  endif()
endfunction()

# flash_resource_ids(<target>)
# Writes resource_ids.inc from src/resource.h for the target that compiles the fixture: each
# IDC_ name is a control of the dialog (CONTROL_ID), every other ID name a resource
# (RESOURCE_ID), and every name is how the log shows its value. Configuring again follows an
# edit of resource.h.
function(flash_resource_ids target)
  set(resource_h "${PROJECT_SOURCE_DIR}/src/resource.h")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${resource_h}")
  file(STRINGS "${resource_h}" defines REGEX "^#define[ \t]+ID[A-Z]*_[A-Z0-9_]+[ \t]")
  set(ids "")
  foreach(line IN LISTS defines)
    string(REGEX REPLACE "^#define[ \t]+([A-Z0-9_]+).*" "\\1" id "${line}")
    if(id MATCHES "^IDC_")
      string(APPEND ids "CONTROL_ID(${id})\n")
    else()
      string(APPEND ids "RESOURCE_ID(${id})\n")
    endif()
  endforeach()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/generated")
  file(GENERATE OUTPUT "${out}/resource_ids.inc" CONTENT "${ids}")
  target_include_directories(${target} PRIVATE "${out}")
endfunction()
