# Installation: the shared and static library, the public headers, two
# pkg-config files (qovutil for the shared library, qovutil-static for the
# archive), a CMake package (qovutil::qovutil, qovutil::qovutil_static),
# the tools and their manual pages. `cmake --install build --prefix P`.
include(CMakePackageConfigHelpers)

set(QOV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qovutil)

# The static archive is libqovutil.a beside libqovutil.so.
set_target_properties(qovutil_static PROPERTIES OUTPUT_NAME qovutil)

install(TARGETS qovutil qovutil_static EXPORT qovutilTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/qovutil.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/qovutil DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

# The tools find the library from wherever the prefix is.
file(RELATIVE_PATH QOV_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
foreach(src ${QOV_TOOLS})
  get_filename_component(name ${src} NAME_WE)
  set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN/${QOV_BIN_TO_LIB}")
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/man/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 OPTIONAL
  FILES_MATCHING PATTERN "*.1")

# CMake package.
install(EXPORT qovutilTargets NAMESPACE qovutil:: DESTINATION ${QOV_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/qovutilConfig.cmake.in
  ${CMAKE_BINARY_DIR}/qovutilConfig.cmake INSTALL_DESTINATION ${QOV_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/qovutilConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/qovutilConfig.cmake ${CMAKE_BINARY_DIR}/qovutilConfigVersion.cmake
  DESTINATION ${QOV_CMAKE_DIR})

# pkg-config file. Written at install time, so that its prefix is the one
# given to `cmake --install --prefix`, not the one configured.
install(CODE "
  set(QOV_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(QOV_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(QOV_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(QOV_PC_VERSION \"${PROJECT_VERSION}\")
  foreach(pc qovutil qovutil-static)
    configure_file(\"${CMAKE_SOURCE_DIR}/\${pc}.pc.in\" \"${CMAKE_BINARY_DIR}/\${pc}.pc\" @ONLY)
  endforeach()
")
install(FILES ${CMAKE_BINARY_DIR}/qovutil.pc ${CMAKE_BINARY_DIR}/qovutil-static.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The installed tree used by a program of its own: the example built against
# it through pkg-config and through find_package, shared and static. A
# sanitized library takes sanitized consumers. The fuzzing build, made for
# its fuzz targets alone, has no such check.
if(NOT QOV_FUZZ)
  set(QOV_CONSUMER_FLAGS "")
  if(QOV_SANITIZE)
    set(QOV_CONSUMER_FLAGS "-fsanitize=address,undefined")
  endif()
  add_test(NAME install_consumer
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/consumer.sh ${CMAKE_BINARY_DIR}
      ${CMAKE_SOURCE_DIR}/examples)
  set_tests_properties(install_consumer PROPERTIES TIMEOUT 300 ENVIRONMENT
    "CC=${CMAKE_C_COMPILER};CXX=${CMAKE_CXX_COMPILER};QOV_CONSUMER_FLAGS=${QOV_CONSUMER_FLAGS}")
endif()
