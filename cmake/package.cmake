# What `cmake --install` puts in place: both libraries, the public headers, the CMake package
# (find_package(Veltramonic) gives Veltramonic::core), a pkg-config file (veltramonic-core),
# the host's assembly of proxies, the client and the emulated phone.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VLT_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Veltramonic)

install(TARGETS veltramonic_cxx EXPORT VeltramonicTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
foreach(header ${VLT_PUBLIC_HEADERS})
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${CMAKE_SOURCE_DIR}/${header}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/veltramonic/${folder})
endforeach()
install(EXPORT VeltramonicTargets NAMESPACE Veltramonic:: DESTINATION ${VLT_CMAKE_PACKAGE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/VeltramonicConfig.cmake.in
  ${CMAKE_BINARY_DIR}/VeltramonicConfig.cmake INSTALL_DESTINATION ${VLT_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/VeltramonicConfigVersion.cmake
  VERSION ${VLT_PACKAGE_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/VeltramonicConfig.cmake
  ${CMAKE_BINARY_DIR}/VeltramonicConfigVersion.cmake DESTINATION ${VLT_CMAKE_PACKAGE_DIR})
# The pkg-config file names its folders from ${prefix}, so an installed tree may be moved.
file(RELATIVE_PATH VLT_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(${CMAKE_SOURCE_DIR}/cmake/veltramonic-core.pc.in
  ${CMAKE_BINARY_DIR}/veltramonic-core.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/veltramonic-core.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS veltramonic-phone RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET veltramonic-client)
  install(TARGETS veltramonic-client RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

if(VLT_BUILD_BINDING)
  install(TARGETS veltramonic LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  set(VLT_ASSEMBLY_DIR ${CMAKE_INSTALL_LIBDIR}/veltramonic)
  install(FILES ${VLT_PROXY_DLL} DESTINATION ${VLT_ASSEMBLY_DIR})
  # Mono finds the installed library through a dllmap beside the assembly, written at install
  # time because the prefix may be chosen then (cmake --install --prefix).
  install(CODE "set(VLT_ASSEMBLY_DIR ${VLT_ASSEMBLY_DIR})\nset(VLT_LIBDIR ${CMAKE_INSTALL_LIBDIR})")
  install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/install_dllmap.cmake)
endif()
