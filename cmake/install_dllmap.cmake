# Install step: the dllmap that lets Mono load the installed libveltramonic.so for the
# installed assembly of proxies. VLT_ASSEMBLY_DIR and VLT_LIBDIR come from the install rules.
set(config "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${VLT_ASSEMBLY_DIR}/Veltramonic.Swig.dll.config")
message(STATUS "Installing: ${config}")
file(WRITE ${config} "<configuration>\n  <dllmap dll=\"veltramonic\" target=\"${CMAKE_INSTALL_PREFIX}/${VLT_LIBDIR}/libveltramonic.so\"/>\n</configuration>\n")
