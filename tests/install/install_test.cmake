# install.package: installs the build into a scratch prefix, checks the
# layout and the modules' run path, runs the installed runner on installed
# examples (also after the tree is moved), then builds and runs host
# programs against the package with find_package(krv) and with pkg-config.
cmake_minimum_required(VERSION 3.25)

# run(<what> <command>...): runs a command, fails the test with its output.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${SCRATCH})
set(prefix ${SCRATCH}/prefix)
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(f ${INCLUDEDIR}/krv/module.h ${INCLUDEDIR}/krv/runtime.h ${INCLUDEDIR}/krv/files.h
          ${INCLUDEDIR}/krv/graphics.h ${INCLUDEDIR}/krv/host.hpp ${INCLUDEDIR}/krv/audio_engine.h
          ${LIBDIR}/libkrvhost.a ${LIBDIR}/libkrvhost.so ${LIBDIR}/libkrvaudio.so
          ${MODULEDIR}/KRV_mod_stdmain.so ${MODULEDIR}/KRV_mod_math2D.so ${MODULEDIR}/KRV_mod_file.so
          ${MODULEDIR}/KRV_mod_text2D.so ${MODULEDIR}/KRV_mod_sound.so
          ${BINDIR}/krvrun ${BINDIR}/krvfnt ${MANDIR}/man1/krvrun.1 ${MANDIR}/man1/krvfnt.1
          ${LIBDIR}/pkgconfig/krvhost.pc ${LIBDIR}/cmake/krv/krvConfig.cmake
          ${LIBDIR}/cmake/krv/krvConfigVersion.cmake ${DATADIR}/examples/hello.krs ${DATADIR}/fonts/dejavu-32.fnt)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
if(EXISTS ${prefix}/${MODULEDIR}/KRV_mod_hosttest.so)
  message(FATAL_ERROR "the test module hosttest was installed")
endif()

# The sound module finds the engine through its own folder, never the build's.
file(RELATIVE_PATH up ${prefix}/${MODULEDIR} ${prefix}/${LIBDIR})
string(REGEX REPLACE "/$" "" up "${up}")
run("readelf" ${READELF} -d ${prefix}/${MODULEDIR}/KRV_mod_sound.so)
if(NOT run_output MATCHES "R(UN)?PATH\\) +Library r(un)?path: \\[([^]\n]*)\\]")
  message(FATAL_ERROR "KRV_mod_sound.so has no run path:\n${run_output}")
endif()
string(REPLACE ":" ";" entries "${CMAKE_MATCH_3}")
if(NOT "$ORIGIN/${up}" IN_LIST entries)
  message(FATAL_ERROR "KRV_mod_sound.so's run path ${CMAKE_MATCH_3} has no $ORIGIN/${up}")
endif()
foreach(entry IN LISTS entries)
  if(NOT entry MATCHES "^\\$ORIGIN")
    message(FATAL_ERROR "KRV_mod_sound.so's run path ${CMAKE_MATCH_3} searches '${entry}'")
  endif()
endforeach()
if(run_output MATCHES "${BUILD_DIR}")
  message(FATAL_ERROR "KRV_mod_sound.so names the build folder:\n${run_output}")
endif()

# The installed runner on installed examples, from a folder of its own, with
# neither $KRV_MODULE_DIR nor $KRV_DATA_DIR: both folders are found from its
# own place, also once the whole tree has moved.
# A test module and a font that only the installed folders hold tell that the
# runner took those folders and not the build's, which it falls back on.
file(COPY ${HOSTTEST_DIR}/KRV_mod_hosttest.so DESTINATION ${prefix}/${MODULEDIR})
file(COPY_FILE ${prefix}/${DATADIR}/fonts/dejavu-32.fnt ${prefix}/${DATADIR}/fonts/installed-only.fnt)
file(WRITE ${SCRATCH}/engine.krs "# the sound module with its engine, and what only the installed tree has
load sound
load math2D
load text2D
load hosttest
expect fget_dist(0, 0, 3, 4) == 5
expect answer == 42
expect load_fnt(\"\${KRV_DATA_DIR}/fonts/installed-only.fnt\") == 1
")
foreach(tree prefix moved)
  set(root ${SCRATCH}/${tree})
  foreach(script ${root}/${DATADIR}/examples/hello.krs ${root}/${DATADIR}/examples/text.krs
                 ${root}/${DATADIR}/examples/sound.krs ${SCRATCH}/engine.krs)
    file(MAKE_DIRECTORY ${SCRATCH}/run-${tree})
    run("installed krvrun ${script} (${tree})" ${root}/${BINDIR}/krvrun -C ${SCRATCH}/run-${tree} ${script})
  endforeach()
  run("krvfnt --version" ${root}/${BINDIR}/krvfnt --version)
  if(tree STREQUAL "prefix")
    file(RENAME ${prefix} ${SCRATCH}/moved)
  endif()
endforeach()
file(RENAME ${SCRATCH}/moved ${prefix})
file(REMOVE ${prefix}/${MODULEDIR}/KRV_mod_hosttest.so ${prefix}/${DATADIR}/fonts/installed-only.fnt)

set(toolchain "")
if(TOOLCHAIN)
  set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
# consumer(<folder> <cmake args>...): configures and builds the consumer project.
function(consumer dir)
  run("configuring the consumer (${dir})" ${CMAKE_COMMAND} -S ${CONSUMER} -B ${SCRATCH}/${dir}
      -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} ${toolchain}
      -DEXAMPLE_SOURCE=${EXAMPLE} ${ARGN})
  run("building the consumer (${dir})" ${CMAKE_COMMAND} --build ${SCRATCH}/${dir} -j4)
endfunction()

# check_host(<what>): the host printed the installed module folder (in any
# spelling, pkg-config's holds `..`) and the distance from the math module.
file(REAL_PATH ${prefix}/${MODULEDIR} installed_modules)
function(check_host what)
  if(NOT run_output MATCHES "^modules from ([^\n]*)\nfget_dist = 5\n")
    message(FATAL_ERROR "${what} printed:\n${run_output}")
  endif()
  file(REAL_PATH ${CMAKE_MATCH_1} used)
  if(NOT used STREQUAL installed_modules)
    message(FATAL_ERROR "${what} took its modules from ${CMAKE_MATCH_1}, not ${installed_modules}")
  endif()
endfunction()

consumer(with-cmake -DCMAKE_PREFIX_PATH=${prefix})
run("host_example" ${SCRATCH}/with-cmake/host_example ${HOSTTEST_DIR})
if(NOT run_output MATCHES "answer 42\nsum via I\\|I\\|I = 6")
  message(FATAL_ERROR "host_example printed:\n${run_output}")
endif()
foreach(exe installed_host installed_host_static)
  run(${exe} ${SCRATCH}/with-cmake/${exe})
  check_host(${exe})
endforeach()

# PKG_CONFIG_PATH for a native build; the 32-bit toolchain empties it, and
# pkg_check_modules then finds krvhost.pc through CMAKE_PREFIX_PATH.
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
consumer(with-pkgconfig -DUSE_PKGCONFIG=ON -DCMAKE_PREFIX_PATH=${prefix})
foreach(exe installed_host installed_host_static)
  run("${exe} (pkg-config)" ${SCRATCH}/with-pkgconfig/${exe})
  check_host("${exe} (pkg-config)")
endforeach()
foreach(dir with-cmake with-pkgconfig)
  run("audio_version (${dir})" ${SCRATCH}/${dir}/audio_version)
endforeach()
# The static programs carry the host in them: no libkrvhost.so is needed.
foreach(dir with-cmake with-pkgconfig)
  run("readelf" ${READELF} -d ${SCRATCH}/${dir}/installed_host_static)
  if(run_output MATCHES "libkrvhost")
    message(FATAL_ERROR "${dir}/installed_host_static needs libkrvhost.so:\n${run_output}")
  endif()
endforeach()
message(STATUS "installed into ${prefix}; hosts built with find_package(krv) and pkg-config")
