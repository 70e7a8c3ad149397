# Toolchain for the 32-bit (ILP32, i386) build, the ABI the interface records
# were laid out for: gcc's -m32 on an x86-64 Debian with the i386 libraries of
# multiarch (scripts/install-deps). Use: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# An x86-64 kernel runs i386 programs as they are, so the build runs its own
# tools (krvfnt making the test fonts) and tests as on a native build.
set(CMAKE_CROSSCOMPILING FALSE)

if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER gcc)
endif()
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER g++)
endif()

# SSE2 arithmetic: x87's 80-bit intermediates skip the roundings the math
# module relies on, so both ABIs compute the same doubles.
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

# Libraries, CMake packages and pkg-config files of the i386 side only; the
# x86-64 ones in the same prefix must never be picked up.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(FIND_LIBRARY_USE_LIB64_PATHS OFF)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
