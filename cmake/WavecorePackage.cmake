# How other projects find an installed wavecore: a CMake package
# (find_package(wavecore CONFIG) gives wavecore::wavecore and, for programs
# that drive the simulated boards, wavecore::qarnsim) and a pkg-config file
# (pkg-config wavecore).  Both are relocatable: they locate the installation
# from where they lie, so an install to any prefix works.
include(CMakePackageConfigHelpers)

set(WAVECORE_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/wavecore)
install(EXPORT wavecoreTargets NAMESPACE wavecore:: DESTINATION ${WAVECORE_CMAKE_INSTALL_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/wavecoreConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/wavecoreConfig.cmake
  INSTALL_DESTINATION ${WAVECORE_CMAKE_INSTALL_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/wavecoreConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/wavecoreConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/wavecoreConfigVersion.cmake
        DESTINATION ${WAVECORE_CMAKE_INSTALL_DIR})

set(WAVECORE_PKGCONFIG_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH WAVECORE_PKGCONFIG_TO_PREFIX "/prefix/${WAVECORE_PKGCONFIG_INSTALL_DIR}" "/prefix")
string(REGEX REPLACE "/$" "" WAVECORE_PKGCONFIG_TO_PREFIX "${WAVECORE_PKGCONFIG_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/wavecore.pc.in ${CMAKE_CURRENT_BINARY_DIR}/wavecore.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/wavecore.pc DESTINATION ${WAVECORE_PKGCONFIG_INSTALL_DIR})
