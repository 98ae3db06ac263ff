#pragma once

// The Message Notification Server of a MAP session: the OBEX service on the PC to which the
// phone connects once notifications are switched on, and to which it PUTs its event reports.
// It publishes the service, keeps only event reports and hands their XML text to the session.

#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/system/error_code.hpp>
#include <string>

#include "core/bt/obex/i_obex_server.h"

namespace veltramonic {

// The SDP service class of the MAP notification server.
constexpr uint32_t kMapNotificationServiceId = 0x1133;

class MnsServer {
 public:
  using EventSignal = boost::signals2::signal<void(const std::string& eventReport)>;

  explicit MnsServer(boost::shared_ptr<IObexServer> server);
  ~MnsServer();

  MnsServer(const MnsServer&) = delete;
  MnsServer& operator=(const MnsServer&) = delete;

  // Starts and publishes the service: the server's own start error, or
  // ObexErrors::ServiceRegistrationFailed when publication fails.
  boost::system::error_code start();
  // Withdraws the service; no event is raised afterwards.
  void stop();

  // Raised on the server's thread with the text of each event report.
  EventSignal& onEvent() { return onEvent_; }

 private:
  void onRequest(const ObexBytes& type, const ObexBytes& body);

  boost::shared_ptr<IObexServer> server_;
  EventSignal onEvent_;
  boost::signals2::scoped_connection requestConnection_;
  bool published_ = false;
};

}  // namespace veltramonic
