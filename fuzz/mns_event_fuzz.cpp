// Event reports as they reach a connected MAP session: a PUT's type and body arriving through
// the notification server, handled on the session's worker. The first input byte picks the
// request's type and the session's flags (iOS, app path disabled); the rest is the body.
// Whatever arrives, the session stays connected, announces status changes only for reports of
// that type, fetches only through its client, and answers the next operation.

#include <boost/make_shared.hpp>
#include <cstddef>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "core/bt/map/sms.h"
#include "fuzz/fuzz_text_checks.h"

using namespace veltramonic;
using fuzzing::check;

namespace {

const char kBmsg[] =
    "BEGIN:BMSG\r\nVERSION:1.0\r\nSTATUS:UNREAD\r\nTYPE:SMS_GSM\r\nFOLDER:telecom/msg/inbox\r\n"
    "BEGIN:VCARD\r\nVERSION:2.1\r\nTEL:+15550001111\r\nEND:VCARD\r\nBEGIN:BENV\r\n"
    "BEGIN:BBODY\r\nCHARSET:UTF-8\r\nLENGTH:22\r\nBEGIN:MSG\r\nhello\r\nEND:MSG\r\n"
    "END:BBODY\r\nEND:BENV\r\nEND:BMSG\r\n";

// Every request succeeds; a GET of a message answers the same bMessage.
class AnsweringClient : public IObexClient {
 public:
  ObexResponseFuture connect(const ObexHeaderList&) override { return answer(false); }
  void disconnect() override {}
  bool isConnected() override { return true; }
  ObexResponseFuture get(const std::string&, const ObexHeaderList&, uint64_t) override {
    return answer(true);
  }
  ObexResponseFuture put(const std::string&, const ObexHeaderList&, uint64_t) override {
    return answer(false);
  }
  bool setPath(const std::vector<std::string>&) override { return true; }
  void setServiceUuid(const GUID&) override {}
  int32_t getChannel() override { return -1; }
  void close() override {}
  ObexResponsePtr tryGetObexResponse(ObexResponseFuture& future, int) override {
    return future.get();
  }
  ObexResponsePtr tryGetTextObexResponse(ObexResponseFuture& future, int) override {
    return future.get();
  }

 private:
  static ObexResponseFuture answer(bool withMessage) {
    auto response = boost::make_shared<ObexResponse>();
    response->responseCode = 0x20;
    if (withMessage) {
      response->body = boost::make_shared<std::vector<uint8_t>>(kBmsg, kBmsg + sizeof(kBmsg) - 1);
    }
    std::promise<ObexResponsePtr> promise;
    promise.set_value(response);
    return promise.get_future();
  }
};

class QuietServer : public IObexServer {
 public:
  boost::system::error_code start() override { return {}; }
  void setServiceUuid(const GUID&) override {}
  uint32_t getServerChannel() override { return 0; }
  bool registerServiceRecord(const uint8_t*, uint32_t) override { return true; }
  bool registerServiceWithPort(const ObexServiceAttributes&, uint32_t) override { return true; }
  void deleteService() override {}
  bool needsServiceRecord() override { return false; }
};

struct Session {
  boost::shared_ptr<QuietServer> server = boost::make_shared<QuietServer>();
  std::unique_ptr<Sms> sms;
  std::string report;  // the body of the request in hand
  bool isEventReport = false;

  Session() {
    Sms::Factories factories;
    factories.makeClient = [](const CMacAddress&) { return boost::make_shared<AnsweringClient>(); };
    factories.makeServer = [this](const CMacAddress&) { return server; };
    factories.serviceRecord = [](const CMacAddress&) { return std::vector<uint8_t>(); };
    sms = std::make_unique<Sms>(factories);
    // Status changes come only from a report that names such an event.
    const auto fromAnEventReport = [this](const std::string&, bool) {
      check(isEventReport && report.find("event") != std::string::npos);
    };
    sms->onSendStatusChanged.connect(fromAnEventReport);
    sms->onDeliveryStatusChanged.connect(fromAnEventReport);
    sms->onReadStatusChanged.connect(fromAnEventReport);
    sms->onIncomingMessage.connect([](boost::shared_ptr<SmsMessage> message) {
      check(message && message->incoming && message->text == L"hello");
    });
    std::promise<boost::system::error_code> connected;
    sms->connect(BluetoothPeer(CMacAddress("00:11:22:33:44:55")),
                 [&connected](boost::system::error_code error) { connected.set_value(error); });
    check(!connected.get_future().get());
  }

  // Every job posted before this one has run once it answers.
  void settle() {
    std::promise<boost::system::error_code> done;
    sms->setMsgReadStatus("1", true,
                          [&done](boost::system::error_code error) { done.set_value(error); });
    check(!done.get_future().get());  // still connected
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Session session;
  if (size == 0) {
    return 0;
  }
  static const char* const kTypes[] = {"x-bt/MAP-event-report", "x-bt/MAP-event-reportX",
                                       "x-bt/message", ""};
  const uint8_t control = data[0];
  std::string type = kTypes[control & 3];
  std::vector<uint8_t> typeBytes(type.begin(), type.end());
  typeBytes.push_back(0);
  session.sms->setIos((control & 4) != 0);
  session.sms->setSmsThroughAppDisabledFlag((control & 8) != 0);
  session.isEventReport = (control & 3) < 2;  // the type starts with x-bt/MAP-event-report
  session.report.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  session.server->onRequest(boost::make_shared<std::vector<uint8_t>>(typeBytes),
                            boost::make_shared<std::vector<uint8_t>>(data + 1, data + size));
  session.settle();
  return 0;
}
