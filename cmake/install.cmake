# cmake --install BUILD --prefix PREFIX: the shared library libdederir.so,
# the public headers (dederir.h, dederir.hpp, dederir/; not internal/), the
# archives of the C++ API, the fitter, the toolkit and fit_many, the CMake
# package dederir (find_package(dederir) gives dederir::dederir, dederir::api,
# dederir::fit, dederir::toolkit, dederir::many, each with the public
# dependencies of its headers) and the pkg-config file dederir.pc (the
# shared library and its headers).  tests/install builds a small project
# against the installed tree.
include(CMakePackageConfigHelpers)

set(DEDERIR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/dederir)
set_target_properties(dederir_flags PROPERTIES EXPORT_NAME flags)
set(DEDERIR_INSTALLED_TARGETS dederir dederir_flags)
foreach(target dederir_api dederir_fit dederir_toolkit dederir_many)
  if(TARGET ${target})
    list(APPEND DEDERIR_INSTALLED_TARGETS ${target})
  endif()
endforeach()

if(TARGET dederir)
  install(TARGETS ${DEDERIR_INSTALLED_TARGETS} EXPORT dederirTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(FILES include/dederir.h include/dederir.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(DIRECTORY include/dederir DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(EXPORT dederirTargets NAMESPACE dederir:: DESTINATION ${DEDERIR_CMAKE_DIR})
  configure_package_config_file(cmake/dederirConfig.cmake.in ${PROJECT_BINARY_DIR}/dederirConfig.cmake
    INSTALL_DESTINATION ${DEDERIR_CMAKE_DIR})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/dederirConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/dederirConfig.cmake ${PROJECT_BINARY_DIR}/dederirConfigVersion.cmake
    DESTINATION ${DEDERIR_CMAKE_DIR})
  configure_file(cmake/dederir.pc.in ${PROJECT_BINARY_DIR}/dederir.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/dederir.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

# The installed tree from outside: a CMake project and a C program built
# against it (tests/install/run.sh).
if(BUILD_TESTING AND TARGET dederir_toolkit)
  add_test(NAME installed_package
    COMMAND sh ${PROJECT_SOURCE_DIR}/tests/install/run.sh ${PROJECT_BINARY_DIR}
            ${PROJECT_BINARY_DIR}/installed-package ${PROJECT_VERSION})
endif()
