/*
 * Maps a library error_code to the client's exit status and to one line of text for the user. Both
 * paths test errors with the same category-and-value checks, and failRequest joins them. For
 * example, failRequest("sending", timed_out) throws "sending: the phone did not answer" with
 * NoAnswer, status 3.
 */
#include "tools/client/failure_text.h"

#include <boost/asio/error.hpp>
#include <cstdlib>

#include "core/common/error_codes.h"

namespace veltramonic::client {
namespace {

using boost::system::error_code;

// Matches both category and value, since the same number means different things in different error
// categories.
bool is(const error_code& error, const boost::system::error_category& category, int value) {
  return error.category() == category && error.value() == value;
}

// The session's words for a phone that stopped answering a request.
bool isSilence(const error_code& error) {
  // An asio timeout or either service's NoTarget counts as silence.
  return error == boost::asio::error::timed_out ||
         is(error, SmsErrors::category(), SmsErrors::NoTarget) ||
         is(error, PhonebookErrors::category(), PhonebookErrors::NoTarget);
}

}  // namespace

// Silence, a dropped transport or a lost service connection give NoAnswer. Any other error,
// including one not listed here, gives RequestFailed.
ExitCode requestExitCode(const error_code& error) {
  return isSilence(error) || is(error, ObexErrors::category(), ObexErrors::TransportDisconnected) ||
                 is(error, ServiceErrors::category(), ServiceErrors::NotConnected)
             ? ExitCode::NoAnswer
             : ExitCode::RequestFailed;
}

// During a connect, only silence is NoAnswer; every other error, a dropped transport too, is
// NoConnection.
ExitCode connectExitCode(const error_code& error) {
  return isSilence(error) ? ExitCode::NoAnswer : ExitCode::NoConnection;
}

void failRequest(const std::string& what, const error_code& error) {
  throw ClientError(requestExitCode(error), explainFailure(what, error));
}

std::string explainFailure(const std::string& what, const error_code& error) {
  // The checks run in order and the first match wins, so silence is named before any other cause.
  std::string why;
  if (isSilence(error)) {
    why = "the phone did not answer";
  } else if (is(error, ObexErrors::category(), ObexErrors::TransportDisconnected) ||
             is(error, ServiceErrors::category(), ServiceErrors::NotConnected)) {
    // A phone silent past the inactivity limit loses its link the same way.
    why = "the phone stopped answering or dropped the link";
  } else if (is(error, ObexErrors::category(), ObexErrors::TransportConnectionFailed) ||
             is(error, ServiceErrors::category(), ServiceErrors::ConnectionFailure) ||
             is(error, PhonebookErrors::category(), PhonebookErrors::ConnectionFailure)) {
    // The session cannot tell these apart: no answer to its CONNECT either way.
    why = "no answer (the connection was refused, or the phone is silent or out of reach)";
  } else if (is(error, ObexErrors::category(), ObexErrors::ServiceDiscoveryFailed)) {
    why = "no message service found on the phone (is Bluetooth on, the phone paired and near?)";
  } else if (is(error, ObexErrors::category(), ObexErrors::ServiceRegistrationFailed)) {
    // Publishing is the first step that reads the peer map.
    const char* peerMap = std::getenv("VELTRAMONIC_PEER_MAP");
    why = peerMap && *peerMap
              ? std::string(
                    "the PC's message notification service could not be published: "
                    "check the peer map ") +
                    peerMap + " (the log says why)"
              : "the PC's message notification service could not be registered (no Bluetooth "
                "here? registration with BlueZ is still being built)";
  } else if (is(error, ServiceErrors::category(), ServiceErrors::ConnectionRejected)) {
    why = "the phone rejected the connection";
  } else if (is(error, PhonebookErrors::category(), PhonebookErrors::ContactDoesntExist)) {
    why = "no such contact";
  } else if (is(error, PhonebookErrors::category(), PhonebookErrors::InvalidResponse)) {
    why = "the phone's answer could not be read";
  } else if (is(error, SmsErrors::category(), SmsErrors::RequestFailure)) {
    why = "the phone refused the request";
  } else if (is(error, SmsErrors::category(), SmsErrors::InvalidParameter)) {
    why = "not something a phone can take (an empty or malformed number?)";
  } else if (is(error, SmsErrors::category(), SmsErrors::InvalidResponse)) {
    why = "the phone's answer could not be read";
  } else if (is(error, ConfigurationErrors::category(), ConfigurationErrors::FileMalformed)) {
    why = "the peer map (VELTRAMONIC_PEER_MAP) is malformed; the log says where";
  } else if (is(error, ConfigurationErrors::category(), ConfigurationErrors::FileUnreadable)) {
    why = "the peer map (VELTRAMONIC_PEER_MAP) cannot be read";
  } else {
    // Categories and values not matched above, errno codes included, read as the error's own
    // message.
    why = error.message();
  }
  return what + ": " + why;
}

}  // namespace veltramonic::client
