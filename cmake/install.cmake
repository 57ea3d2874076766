# What a developer installs to build against the library: the pkg-config
# file and the CMake package (nimbrel::nimbrel, nimbrel::utilities). Both
# find the rest of the install relative to themselves, so a tree installed
# with `cmake --install build --prefix P` works wherever P is.
include(CMakePackageConfigHelpers)

set(NIMBREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/nimbrel)

# pkg-config: the prefix is the folder that holds libdir/pkgconfig.
set(nb_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH nb_pc_to_prefix /prefix/${nb_pc_dir} /prefix)
string(REGEX REPLACE "/$" "" nb_pc_to_prefix "${nb_pc_to_prefix}")
set(NIMBREL_PC_PREFIX "\${pcfiledir}/${nb_pc_to_prefix}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/nimbrel.pc.in ${CMAKE_BINARY_DIR}/nimbrel.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/nimbrel.pc DESTINATION ${nb_pc_dir})

install(EXPORT nimbrelTargets NAMESPACE nimbrel:: DESTINATION ${NIMBREL_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/nimbrelConfig.cmake.in
  ${CMAKE_BINARY_DIR}/nimbrelConfig.cmake
  INSTALL_DESTINATION ${NIMBREL_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/nimbrelConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/nimbrelConfig.cmake ${CMAKE_BINARY_DIR}/nimbrelConfigVersion.cmake
  DESTINATION ${NIMBREL_CMAKE_DIR})
