# Helpers shared by every room: warnings, sanitizers, modules, tests.

if(KRV_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # GCC's flow analysis sees the sanitizers' checks as paths that leave
  # values unset, and warns inside libstdc++'s own headers (std::regex);
  # the four other builds keep the warning for our own code.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
elseif(KRV_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KRV_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KRV_SANITIZE must be empty, 'address' or 'thread'")
endif()

# On a 32-bit build files past 2 GiB open, seek and stat as on the 64-bit
# build; none of our C interfaces carries an off_t.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_compile_definitions(_FILE_OFFSET_BITS=64)
endif()

# Warnings as errors are for us (CI and developers who turn them on): a user's
# or a distribution's build with another compiler or flags must not fail on a
# new warning. CI sets CI=true in the environment, which turns them on.
if(DEFINED ENV{CI} AND NOT "$ENV{CI}" STREQUAL "" AND NOT "$ENV{CI}" MATCHES "^(0|false|FALSE|no|NO|off|OFF)$")
  set(krv_werror_default ON)
else()
  set(krv_werror_default OFF)
endif()
option(KRV_WERROR "Treat compiler warnings in our own code as errors" ${krv_werror_default})

# Our own code builds with every warning shown, and as an error under KRV_WERROR.
function(krv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(KRV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# krv_module(<name> SOURCES ...): KRV_mod_<name>.so in build/modules with one
# exported symbol, KRV_mod_<name>_MainLibraryExports.
function(krv_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  set(target KRV_mod_${name})
  add_library(${target} MODULE ${M_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${KRV_MODULE_DIR}
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${target} PRIVATE krv_interface ${M_LIBS})
  # Only the export is visible, whatever the libraries inside pull in.
  set(vs ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  file(WRITE ${vs} "{ global: ${target}_MainLibraryExports; local: *; };\n")
  target_link_options(${target} PRIVATE -Wl,--version-script=${vs})
  if(KRV_SANITIZE STREQUAL "")
    # Any host can load it: GCC's helpers (64-bit division on i386) are linked
    # in rather than needing libgcc_s, and no symbol is left to the host.
    target_link_options(${target} PRIVATE -Wl,--no-undefined -static-libgcc)
  endif()
  # The audio engine is found beside the module, in ../lib (the build's
  # folders) or two folders up (installed in LIBDIR/krv/modules, the engine in
  # LIBDIR), wherever the folders are moved; no folder of the build machine is
  # searched. Build and install share the run path: install does not rewrite
  # it, which would leave an empty entry (the working folder) at its end.
  set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN;$ORIGIN/../lib;$ORIGIN/${KRV_INSTALL_LIBDIR_FROM_MODULEDIR}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${vs})
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  krv_warnings(${target})
  set_property(GLOBAL APPEND PROPERTY KRV_MODULES ${target})
endfunction()

# krv_install_module(<name>): installs KRV_mod_<name>.so into the module folder;
# the five shipped modules call it, the test modules do not.
function(krv_install_module name)
  install(TARGETS KRV_mod_${name} LIBRARY DESTINATION ${KRV_INSTALL_MODULEDIR} COMPONENT runtime)
endfunction()

# Test properties of the sanitizer builds: the suppressions of third-party
# libraries, for the thread sanitizer those that are not instrumented
# (tests/tsan.supp), for the leak checker of the address build those whose
# leaks are their own (tests/lsan.supp); our own reports still fail. Tests
# registered with add_test (the examples, the fuzz runs and replays, the
# runner's window) append them too.
set(KRV_TEST_SANITIZER_PROPERTIES "")
if(KRV_SANITIZE STREQUAL "thread")
  set(KRV_TEST_SANITIZER_PROPERTIES
      ENVIRONMENT_MODIFICATION "TSAN_OPTIONS=set:suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp")
elseif(KRV_SANITIZE STREQUAL "address")
  set(KRV_TEST_SANITIZER_PROPERTIES
      ENVIRONMENT_MODIFICATION "LSAN_OPTIONS=set:suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp")
endif()

# krv_test(<name> SOURCES ... LIBS ...): a GoogleTest binary registered with CTest.
function(krv_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock ${T_LIBS})
  krv_warnings(${name})
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KRV_MODULE_DIR=${KRV_MODULE_DIR}" ${KRV_TEST_SANITIZER_PROPERTIES})
endfunction()
