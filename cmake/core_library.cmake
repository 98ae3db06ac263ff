# The C++ library of the core (libveltramonic-core.so), for C++ programs: the client and
# consumers of the installed package. Its exported surface is deliberate and small (see
# core_library.map): the sessions (messages, phone book, typing over HID), their records, the error codes and
# the logging set-up.
# The binding library (libveltramonic.so) stays the C# face only.
include(GNUInstallDirs)
set(VLT_PACKAGE_VERSION 0.1.0)

add_library(veltramonic_cxx SHARED $<TARGET_OBJECTS:veltramonic_core>)
add_library(Veltramonic::core ALIAS veltramonic_cxx)
target_link_libraries(veltramonic_cxx PRIVATE veltramonic_deps)
# What a caller of the public headers needs: Boost's headers (signals2, function, asio in the
# session's worker) and threads.
target_link_libraries(veltramonic_cxx INTERFACE Boost::boost Boost::system Threads::Threads)
target_include_directories(veltramonic_cxx INTERFACE
  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}> $<INSTALL_INTERFACE:include/veltramonic>)
target_link_options(veltramonic_cxx PRIVATE
  -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/core_library.map -Wl,--no-undefined)
set_target_properties(veltramonic_cxx PROPERTIES
  OUTPUT_NAME veltramonic-core EXPORT_NAME core
  VERSION ${VLT_PACKAGE_VERSION} SOVERSION 0
  LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/core_library.map)

# The public headers, and every header of ours they include (installed under
# include/veltramonic with their folders, so the same #include lines work).
set(VLT_PUBLIC_HEADERS
  core/bt/common/bluetooth_peer.h
  core/bt/common/bluetooth_service.h
  core/bt/common/guid.h
  core/bt/common/session_mailbox.h
  core/bt/map/sms.h
  core/bt/map/sms_model.h
  core/bt/obex/i_obex_client.h
  core/bt/obex/i_obex_server.h
  core/bt/obex/obex_application_parameter.h
  core/bt/obex/obex_header.h
  core/bt/obex/obex_response.h
  core/bt/pbap/contact.h
  core/bt/pbap/i_phone_book.h
  core/bt/pbap/phone_book.h
  core/bt/pbap/vcard_lines.h
  core/bt/pbap/vcard_parser.h
  core/common/error_codes.h
  core/common/error_tags.h
  core/common/io_worker.h
  core/common/kv_store.h
  core/common/logging.h
  core/common/mac_address.h
  core/common/text_encoding.h
  core/input/context/input_context.h
  core/input/hid/hid_input_client.h)
