# Cross build for 64-bit Windows with Debian's mingw-w64 (the -posix variant,
# which has std::thread): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake.
# Only the mingw sysroot is searched; Boost's and toml++'s headers are made
# visible by cmake/VornDeps.cmake through a folder of links, never through
# -I/usr/include, which would bring in glibc's headers.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs carry their C++ runtime and winpthreads inside, so a bare Windows
# (or Wine prefix) runs them without mingw's DLLs next to them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Windows 10 API level, wide-character Win32 calls, and no min/max macros.
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DNOMINMAX -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN")
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DNOMINMAX -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN")
