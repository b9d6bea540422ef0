# Cross-compiles the 32-bit Windows program with clang and lld (LLVM 19) against mingw-w64's
# headers and runtime: the shipped build. lld gives what GNU ld cannot: Control Flow Guard's
# tables and working delay-loaded imports (src/CMakeLists.txt).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(target i686-w64-mingw32)
set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_C_COMPILER_TARGET ${target})
set(CMAKE_CXX_COMPILER_TARGET ${target})
set(CMAKE_RC_COMPILER ${target}-windres)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld")
# llvm-dlltool makes the import libraries of the delay-loaded DLLs.
set(FLASH_DLLTOOL llvm-dlltool-19 CACHE STRING "llvm-dlltool for the delay-loaded DLLs' import libraries")

set(CMAKE_FIND_ROOT_PATH /usr/${target})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
