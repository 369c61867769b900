# 64-bit Windows. Its tests run under Wine, which here runs 64-bit programs only.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(PELAGROVE_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
find_program(PELAGROVE_WINE wine)
if(PELAGROVE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
endif()
