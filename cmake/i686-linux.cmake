# Toolchain for the 32-bit (ILP32, i386) build, the ABI the interface records
# were laid out for: the compiler's -m32 (gcc-multilib) on an x86-64 Debian
# with the i386 libraries of multiarch (scripts/install-deps). Use: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# An x86-64 kernel runs i386 programs as they are, so the build runs its own
# tools (krvfnt making the test fonts) and tests as on a native build.
set(CMAKE_CROSSCOMPILING FALSE)

# SSE2 arithmetic: x87's 80-bit intermediates skip the roundings the math
# module relies on, so both ABIs compute the same doubles.
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

# Libraries, CMake packages (through the library architecture above) and
# pkg-config files of the i386 side only, never the x86-64 ones beside them.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
