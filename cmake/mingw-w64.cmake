# Shared by the two mingw-w64 toolchain files: set PELAGROVE_MINGW_TRIPLE first.
# Debian's -posix compilers give the std::thread and std::mutex that GoogleTest needs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${PELAGROVE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PELAGROVE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PELAGROVE_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PELAGROVE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs that run on a bare Windows, without the compiler's DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The tests run under Wine, in a prefix of their own (wine-run.sh).
find_program(PELAGROVE_WINE wine)
if(PELAGROVE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
endif()
