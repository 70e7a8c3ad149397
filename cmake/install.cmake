# The installed layout for host authors (GNUInstallDirs): headers in
# include/krv, libkrvhost and libkrvaudio in LIBDIR, the modules in
# LIBDIR/krv/modules, the tools in BINDIR, data in DATADIR/krv, a CMake
# package (krv::host ...) and krvhost.pc. Every path is relative to the prefix.

set(KRV_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/krv/modules)
set(KRV_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/krv)
set(KRV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/krv)
set(KRV_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# krv_relative(<var> <from> <to>): the path from one install folder to
# another (both relative to the prefix), for run paths and the host's search.
function(krv_relative var from to)
  file(RELATIVE_PATH rel /krv-prefix/${from} /krv-prefix/${to})
  string(REGEX REPLACE "/$" "" rel "${rel}")
  if(rel STREQUAL "")
    set(rel .)
  endif()
  set(${var} ${rel} PARENT_SCOPE)
endfunction()
krv_relative(KRV_INSTALL_LIBDIR_FROM_MODULEDIR ${KRV_INSTALL_MODULEDIR} ${CMAKE_INSTALL_LIBDIR})

# Called once every room is added: the package files, docs, man pages, examples.
function(krv_install_package)
  include(CMakePackageConfigHelpers)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/interface/krv DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
          COMPONENT devel FILES_MATCHING PATTERN "*.h")
  install(TARGETS krv_interface EXPORT krvTargets)
  install(EXPORT krvTargets NAMESPACE krv:: DESTINATION ${KRV_INSTALL_CMAKEDIR} COMPONENT devel)

  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/package/krvConfig.cmake.in
    ${PROJECT_BINARY_DIR}/package/krvConfig.cmake
    INSTALL_DESTINATION ${KRV_INSTALL_CMAKEDIR}
    PATH_VARS KRV_INSTALL_MODULEDIR KRV_INSTALL_DATADIR CMAKE_INSTALL_BINDIR)
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/krvConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/package/krvConfig.cmake ${PROJECT_BINARY_DIR}/package/krvConfigVersion.cmake
          DESTINATION ${KRV_INSTALL_CMAKEDIR} COMPONENT devel)

  # pkg-config: the prefix is found from the .pc file's own folder.
  krv_relative(KRV_PC_PREFIX ${KRV_INSTALL_PKGCONFIGDIR} .)
  set(KRV_PC_LIBS_PRIVATE "")
  foreach(lib ${CMAKE_DL_LIBS})
    string(APPEND KRV_PC_LIBS_PRIVATE " -l${lib}")
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/package/krvhost.pc.in ${PROJECT_BINARY_DIR}/package/krvhost.pc @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/package/krvaudio.pc.in ${PROJECT_BINARY_DIR}/package/krvaudio.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/krvhost.pc ${PROJECT_BINARY_DIR}/package/krvaudio.pc
          DESTINATION ${KRV_INSTALL_PKGCONFIGDIR} COMPONENT devel)

  install(FILES ${PROJECT_SOURCE_DIR}/docs/man/krvrun.1 ${PROJECT_SOURCE_DIR}/docs/man/krvfnt.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT devel
          PATTERN man EXCLUDE)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT devel)

  # The data folder mirrors the build folder, so ${KRV_DATA_DIR} of a script
  # means the same in both: fonts/ (made by krvfnt) and examples/ with media/.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${KRV_INSTALL_DATADIR}/examples
          COMPONENT runtime FILES_MATCHING PATTERN "*.krs")
  install(DIRECTORY ${PROJECT_BINARY_DIR}/examples/media DESTINATION ${KRV_INSTALL_DATADIR}/examples
          COMPONENT runtime OPTIONAL)
  install(DIRECTORY ${PROJECT_BINARY_DIR}/fonts DESTINATION ${KRV_INSTALL_DATADIR} COMPONENT runtime
          OPTIONAL FILES_MATCHING PATTERN "*.fnt")
endfunction()
