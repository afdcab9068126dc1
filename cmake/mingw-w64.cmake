# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 compilers (the -posix
# variants, whose C++ runtime has std::thread and std::mutex).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KP_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KP_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KP_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KP_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${KP_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${KP_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# Headers and libraries come from the MinGW-w64 tree only; programs (windres, wine) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${KP_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
