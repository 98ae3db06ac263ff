/*
 * Carries out one client command. run() picks the work by command name: the phone command only
 * bridges standard input to an emulated phone; every other command first resolves the phone,
 * starting an emulated one when asked, then opens the typing, phone-book or message session it
 * needs and prints text or JSON lines through print. watch turns message-service signals into JSON
 * events in a queue, filled from the signals' side and drained on this thread. The destructor
 * tears the sessions down before the phone.
 */
#include "tools/client/client_commands.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>

#include "tools/client/contact_output.h"
#include "tools/client/exit_codes.h"
#include "tools/client/failure_text.h"
#include "tools/client/message_output.h"
#include "tools/client/progress_bar.h"

namespace veltramonic::client {
namespace {

using Clock = std::chrono::steady_clock;

// Above the library's longest request (10 minutes): its own timeouts end a wait first.
constexpr std::chrono::milliseconds kSessionPatience = std::chrono::minutes(11);
// The bound passed to each emulated phone this file starts.
constexpr std::chrono::milliseconds kPhonePatience = std::chrono::seconds(20);
// Above the HID link's own bound on its connect (5 s).
constexpr std::chrono::milliseconds kHidPatience = std::chrono::seconds(30);
// The address the emulated phone writes its entry under.
constexpr const char* kEmulatedAddress = "00:11:22:33:44:55";

// The text of a phone line's field (`name=value`, the value escaped as %XX); empty when the
// line is not of `kind` or has no such field.
std::string phoneLineField(const std::string& line, const std::string& kind,
                           const std::string& name) {
  // The kind plus a space must prefix the line, so kind "hid-key" does not match a line of a
  // longer kind that merely starts with it.
  if (line.compare(0, kind.size() + 1, kind + " ") != 0) {
    return "";
  }
  const std::string key = " " + name + "=";
  const size_t start = line.find(key);
  if (start == std::string::npos) {
    return "";
  }
  const size_t from = start + key.size();
  // The value runs to the next space or to the end of the line; substr clamps when find returns
  // npos.
  const std::string escaped = line.substr(from, line.find(' ', from) - from);
  std::string text;
  // Decodes %XX as hex: "a%20b" becomes "a", the character 0x20 (a space), then "b".
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '%' && i + 2 < escaped.size()) {
      text += static_cast<char>(std::stoi(escaped.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      text += escaped[i];
    }
  }
  return text;
}

std::vector<std::string> emulatedPhoneArguments(uint32_t seed) {
  // --mns free: the phone's entry names a free port for the PC's notification listener, so
  // that the session listens where the phone will call.
  return {"--mns", "free", "--seed", std::to_string(seed)};
}

// The events of a watch, handed from the session's thread to the printing one.
class EventQueue {
 public:
  // notify_all wakes a pop waiting in another thread.
  void push(Json::Value event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }
  // The next event, or nothing when `until` passes first.
  std::optional<Json::Value> pop(Clock::time_point until) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_until(lock, until, [&] { return !events_.empty(); })) {
      return std::nullopt;
    }
    Json::Value event = std::move(events_.front());
    events_.pop_front();
    return event;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Json::Value> events_;
};

// The two fields every printed event carries; callers add the rest.
Json::Value event(const char* kind, const std::string& handle) {
  Json::Value value(Json::objectValue);
  value["event"] = kind;
  value["handle"] = handle;
  return value;
}

// An incoming event with handle H, sender number N, name A and text T prints as "incoming  H  from
// N (A): T"; the name part is left out when empty. Kinds with no case here, such as deleted and
// disconnected, print as just the kind and the handle.
std::string eventText(const Json::Value& event) {
  const std::string kind = event["event"].asString();
  const std::string handle = event["handle"].asString();
  if (kind == "incoming" || kind == "outgoing") {
    const Json::Value& message = event["message"];
    const Json::Value& party = kind == "incoming" ? message["from"] : message["to"];
    std::string who = party["number"].asString();
    if (!party["name"].asString().empty()) {
      who += " (" + party["name"].asString() + ")";
    }
    return kind + "  " + handle + "  " + (kind == "incoming" ? "from " : "to ") + who + ": " +
           message["text"].asString();
  }
  if (kind == "sent" || kind == "delivered") {
    return kind + "  " + handle + (event["success"].asBool() ? "" : "  FAILED");
  }
  if (kind == "read") {
    return std::string(event["read"].asBool() ? "read" : "unread") + "  " + handle;
  }
  if (kind == "moved") {
    return "moved  " + handle + "  " + event["from"].asString() + " -> " + event["to"].asString();
  }
  return kind + "  " + handle;
}

// Each record as a line of text and then `summary`, or all of them as one JSON array.
template <class Records>
void printRecords(const std::function<void(const std::string&)>& print, bool json,
                  const Records& records, const std::string& summary) {
  // JSON mode prints one array and no summary line; text mode prints one line per record and then
  // the summary.
  if (json) {
    Json::Value all(Json::arrayValue);
    for (const auto& record : records) {
      all.append(toJson(*record));
    }
    print(jsonDocument(all));
    return;
  }
  for (const auto& record : records) {
    print(toText(*record));
  }
  print(summary);
}

}  // namespace

ClientCommands::ClientCommands(const Invocation& invocation, std::FILE* out, bool progress,
                               const std::atomic<bool>& interrupted)
    : invocation_(invocation), out_(out), progress_(progress), interrupted_(interrupted) {}

// Reset in this order regardless of how the members are declared.
ClientCommands::~ClientCommands() {
  // The sessions say goodbye to the phone before the phone goes.
  typing_.reset();
  session_.reset();
  phoneBook_.reset();
  phone_.reset();
}

void ClientCommands::print(const std::string& line) {
  std::fputs((line + "\n").c_str(), out_);
  std::fflush(out_);
}

// The phone command returns before startPhone, since it runs its own phone; all others resolve
// address_ first. Phone-book commands open only the phone-book session, type opens neither
// session, and any other name opens the message session, with every unmatched name ending in
// watch.
int ClientCommands::run() {
  const std::string& command = invocation_.command;
  if (command == "phone") {
    return phone();
  }
  startPhone();
  if (command == "type") {
    return type();
  }
  if (command == "contacts" || command == "search" || command == "contact" || command == "calls") {
    connectPhoneBook();
    return command == "contacts"  ? contacts()
           : command == "search"  ? search()
           : command == "contact" ? contact()
                                  : calls();
  }
  connectMessages();
  if (command == "conversations") {
    return conversations();
  }
  if (command == "messages") {
    return messages();
  }
  if (command == "send") {
    return send();
  }
  if (command == "read" || command == "unread") {
    return setStatus(false, command == "read");
  }
  if (command == "delete") {
    return setStatus(true, false);
  }
  return watch();
}

// A real phone's address passes through as given; the emulated phone is started here, and the
// address becomes the fixed one its entry is written under.
void ClientCommands::startPhone() {
  address_ = invocation_.phone;
  description_ = "the phone " + address_;
  if (address_ == "emulated") {
    phone_ = std::make_unique<EmulatedPhone>(
        EmulatedPhone::findProgram(), emulatedPhoneArguments(invocation_.seed), "", kPhonePatience);
    // The sessions find the emulated phone's endpoints through its peer map.
    ::setenv("VELTRAMONIC_PEER_MAP", phone_->peerMapPath().c_str(), 1);
    address_ = kEmulatedAddress;
    description_ = "the emulated phone";
  }
}

void ClientCommands::connectMessages() {
  session_ = std::make_unique<MapSession>(kSessionPatience);
  session_->connect(address_, description_);
}

void ClientCommands::connectPhoneBook() {
  phoneBook_ = std::make_unique<PhoneBookSession>(kSessionPatience);
  phoneBook_->connect(address_, description_);
}

// The limit caps only what is printed: with 120 contacts and a limit of 50, 50 lines appear and
// then "120 contacts (50 shown)", and JSON's total is still 120.
int ClientCommands::contacts() {
  const ContactVector all = phoneBook_->contacts();
  const size_t shown = std::min<size_t>(all.size(), invocation_.limit);
  if (invocation_.json) {
    Json::Value result(Json::objectValue);
    result["total"] = static_cast<Json::UInt64>(all.size());
    result["contacts"] = Json::Value(Json::arrayValue);
    for (size_t i = 0; i < shown; ++i) {
      result["contacts"].append(toJson(*all[i]));
    }
    print(jsonDocument(result));
    return 0;
  }
  for (size_t i = 0; i < shown; ++i) {
    print(toText(*all[i]));
  }
  print(std::to_string(all.size()) + " contacts" +
        (shown < all.size() ? " (" + std::to_string(shown) + " shown)" : ""));
  return 0;
}

int ClientCommands::search() {
  const std::string& text = invocation_.arguments[0];
  // Text made only of digits, '+', spaces, '-' and parentheses is searched as a number, so "+1
  // (555)" goes to findByNumber and "Ann" to findByName; empty text also counts as a number.
  const bool number = text.find_first_not_of("+0123456789 -()") == std::string::npos;
  const ContactVector found =
      number ? phoneBook_->findByNumber(text) : phoneBook_->findByName(text);
  printRecords(
      [this](const std::string& line) { print(line); }, invocation_.json, found,
      std::to_string(found.size()) + (found.size() == 1 ? " contact" : " contacts") + " found");
  return 0;
}

int ClientCommands::contact() {
  const boost::shared_ptr<Contact> one = phoneBook_->contact(invocation_.arguments[0]);
  print(invocation_.json ? jsonDocument(toJson(*one)) : toText(*one));
  return 0;
}

int ClientCommands::calls() {
  // As with contacts, total and the summary count every call, while only up to the limit are
  // listed.
  const PhoneBookSession::CallHistory history = phoneBook_->calls(invocation_.missedOnly);
  const size_t shown = std::min<size_t>(history.calls.size(), invocation_.limit);
  if (invocation_.json) {
    Json::Value result(Json::objectValue);
    result["newMissedCalls"] = history.newMissedCalls;
    result["total"] = static_cast<Json::UInt64>(history.calls.size());
    result["calls"] = Json::Value(Json::arrayValue);
    for (size_t i = 0; i < shown; ++i) {
      result["calls"].append(toJson(*history.calls[i]));
    }
    print(jsonDocument(result));
    return 0;
  }
  for (size_t i = 0; i < shown; ++i) {
    print(toText(*history.calls[i]));
  }
  print(std::to_string(history.calls.size()) + " calls, " + std::to_string(history.newMissedCalls) +
        " new missed" +
        (shown < history.calls.size() ? " (" + std::to_string(shown) + " shown)" : ""));
  return 0;
}

int ClientCommands::conversations() {
  const MapSession::Conversations list = session_->conversations(invocation_.limit);
  printRecords([this](const std::string& line) { print(line); }, invocation_.json, list,
               std::to_string(list.size()) + " conversations");
  return 0;
}

int ClientCommands::messages() {
  // One listing, then one fetch per message: worth a bar on a terminal.
  ProgressBar bar(out_, progress_ && !invocation_.json, "fetching messages");
  Sms& sms = session_->sms();
  sms.setPullProgress([&bar](size_t done, size_t total) { bar.update(done, total); });
  // The hook refers to the bar: unset it however the pull ends.
  const std::shared_ptr<void> unhook(nullptr, [&sms](void*) { sms.setPullProgress(nullptr); });
  const MapSession::Messages list = session_->messages(invocation_.arguments[0], invocation_.limit);
  bar.finish();
  printRecords([this](const std::string& line) { print(line); }, invocation_.json, list,
               std::to_string(list.size()) + " messages");
  return 0;
}

// Each number gets one entry, success or failure, in the JSON array; a result without an error but
// also without a message counts as failed too.
int ClientCommands::send() {
  const std::vector<MapSession::Sent> sent =
      session_->send(invocation_.arguments, invocation_.text);
  int status = 0;
  Json::Value all(Json::arrayValue);
  for (const MapSession::Sent& one : sent) {
    Json::Value result(Json::objectValue);
    result["number"] = one.number;
    if (one.error || !one.message) {
      const std::string why = explainFailure("sending to " + one.number, one.error);
      result["error"] = why;
      // The exit status is the highest code among the failures, and 0 when every number was sent.
      status = std::max(status, static_cast<int>(requestExitCode(one.error)));
      if (!invocation_.json) {
        std::fprintf(stderr, "veltramonic: %s\n", why.c_str());
      }
    } else {
      result["handle"] = one.message->handle;
      if (!invocation_.json) {
        print("sent to " + one.number + ": handle " + one.message->handle);
      }
    }
    all.append(result);
  }
  if (invocation_.json) {
    print(jsonDocument(all));
  }
  return status;
}

// deleted takes precedence, and read is then ignored; handles are handled one by one in the order
// given.
int ClientCommands::setStatus(bool deleted, bool read) {
  Json::Value all(Json::arrayValue);
  for (const std::string& handle : invocation_.arguments) {
    if (deleted) {
      session_->remove(handle);
    } else {
      session_->setRead(handle, read);
    }
    const std::string done = deleted ? "deleted" : read ? "read" : "unread";
    if (invocation_.json) {
      Json::Value result(Json::objectValue);
      result["handle"] = handle;
      result["status"] = done;
      all.append(result);
    } else {
      print(done + "  " + handle);
    }
  }
  if (invocation_.json) {
    print(jsonDocument(all));
  }
  return 0;
}

// Each slot holds its own copy of the queue pointer, and scoped_connection disconnects every slot
// when this function returns or throws, so no slot pushes once watching is over.
int ClientCommands::watch() {
  auto queue = std::make_shared<EventQueue>();
  Sms& sms = session_->sms();
  std::vector<boost::signals2::scoped_connection> connections;
  const auto messageEvent = [queue](const char* kind) {
    return [queue, kind](boost::shared_ptr<SmsMessage> message) {
      if (message) {
        Json::Value value = event(kind, message->handle);
        value["message"] = toJson(*message);
        queue->push(value);
      }
    };
  };
  const auto statusEvent = [queue](const char* kind) {
    return [queue, kind](std::string handle, bool success) {
      Json::Value value = event(kind, handle);
      value["success"] = success;
      queue->push(value);
    };
  };
  connections.emplace_back(sms.onIncomingMessage.connect(messageEvent("incoming")));
  connections.emplace_back(sms.onOutgoingMessage.connect(messageEvent("outgoing")));
  connections.emplace_back(sms.onSendStatusChanged.connect(statusEvent("sent")));
  connections.emplace_back(sms.onDeliveryStatusChanged.connect(statusEvent("delivered")));
  connections.emplace_back(sms.onReadStatusChanged.connect([queue](std::string handle, bool read) {
    Json::Value value = event("read", handle);
    value["read"] = read;
    queue->push(value);
  }));
  connections.emplace_back(sms.onMessageDeleted.connect(
      [queue](std::string handle, std::string) { queue->push(event("deleted", handle)); }));
  connections.emplace_back(
      sms.onMessageShift.connect([queue](std::string handle, std::string to, std::string from) {
        Json::Value value = event("moved", handle);
        value["from"] = from;
        value["to"] = to;
        queue->push(value);
      }));
  connections.emplace_back(sms.onDisconnected.connect([queue](boost::system::error_code error) {
    Json::Value value = event("disconnected", "");
    value["error"] = error.value();
    queue->push(value);
  }));

  const char* peerMap = std::getenv("VELTRAMONIC_PEER_MAP");
  // The note appears only for a real phone with no peer map set.
  if (invocation_.phone != "emulated" && !(peerMap && *peerMap)) {
    std::fprintf(stderr,
                 "veltramonic: note: a real phone's events come through the notification "
                 "service registered with BlueZ, not yet tried with a real phone\n");
  }
  // Seconds may be fractional: 1.5 gives a deadline 1.5 s from now; without the option the
  // deadline is the largest time point, so only the count, an interrupt or a disconnect ends the
  // loop.
  const auto deadline =
      invocation_.forSeconds
          ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(*invocation_.forSeconds))
          : Clock::time_point::max();
  uint32_t seen = 0;
  // With a count of 3 the loop ends after the third printed event; a disconnect throws instead of
  // being counted.
  while (!invocation_.count || seen < *invocation_.count) {
    // Short slices, so that Ctrl-C is noticed.
    const auto until = std::min(deadline, Clock::now() + std::chrono::milliseconds(200));
    const std::optional<Json::Value> next = queue->pop(until);
    // Checked after every pop, so an interrupt or the deadline takes effect within one 200 ms
    // slice even while events keep arriving.
    if (interrupted_ || Clock::now() >= deadline) {
      break;
    }
    if (!next) {
      continue;
    }
    if ((*next)["event"].asString() == "disconnected") {
      throw ClientError(ExitCode::NoAnswer, "watching: the phone dropped the link");
    }
    print(invocation_.json ? jsonLine(*next) : eventText(*next));
    ++seen;
  }
  return 0;
}

int ClientCommands::type() {
  const std::string& text = invocation_.arguments[0];
  typing_ = std::make_unique<TypingSession>(kHidPatience);
  typing_->connect(address_, description_);
  // Only a phone this client runs says what arrived: HID reports are never acknowledged.
  const bool seen = phone_ != nullptr;
  typing_->type(text, !seen);
  if (seen) {
    awaitTypedOnPhone(text);
  }
  if (invocation_.json) {
    Json::Value result(Json::objectValue);
    result["typed"] = text;
    // Counts bytes of the text, which is the same length awaitTypedOnPhone compares.
    result["keys"] = static_cast<Json::UInt64>(text.size());
    result["seenByPhone"] = seen;
    print(jsonDocument(result));
  } else {
    print("typed " + std::to_string(text.size()) + (text.size() == 1 ? " key" : " keys") +
          (seen ? "; the phone has them" : ""));
  }
  return 0;
}

// Joins the text fields of the phone's hid-key lines; lines of other kinds add nothing. It stops
// once as many characters as were typed have arrived, then compares: typing "ab" while the phone
// reports "a" then "c" ends in RequestFailed, and no line before the deadline ends in NoAnswer.
void ClientCommands::awaitTypedOnPhone(const std::string& text) {
  const auto deadline = Clock::now() + kHidPatience;
  std::string arrived;
  while (arrived.size() < text.size()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const std::optional<std::string> line =
        phone_->readLine(std::max(left, std::chrono::milliseconds(0)));
    if (!line) {
      throw ClientError(ExitCode::NoAnswer, "typing on " + description_ + ": the phone got '" +
                                                arrived + "' of '" + text + "'");
    }
    arrived += phoneLineField(*line, "hid-key", "text");
  }
  if (arrived != text) {
    throw ClientError(ExitCode::RequestFailed, "typing on " + description_ + ": the phone got '" +
                                                   arrived + "', not '" + text + "'");
  }
}

int ClientCommands::phone() {
  phone_ = std::make_unique<EmulatedPhone>(EmulatedPhone::findProgram(),
                                           emulatedPhoneArguments(invocation_.seed),
                                           invocation_.peerMap, kPhonePatience);
  // The entry goes to standard output and the guidance to standard error, so the entry can be
  // captured on its own.
  print(phone_->peerMapEntry());
  std::fprintf(stderr,
               "veltramonic: the emulated phone runs; its peer map is %s (set "
               "VELTRAMONIC_PEER_MAP to it and use --phone %s). Standard input goes to its "
               "control channel; end it to stop the phone.\n",
               phone_->peerMapPath().c_str(), kEmulatedAddress);
  // Pass lines both ways until standard input ends (or the phone does).
  std::string pending;
  bool inputOpen = true;
  while (!interrupted_) {
    // poll ignores a negative descriptor, so the second slot is left out of the poll whenever
    // inputOpen is false.
    pollfd descriptors[2] = {{phone_->outputDescriptor(), POLLIN, 0},
                             {inputOpen ? STDIN_FILENO : -1, POLLIN, 0}};
    // A failed poll, such as one a signal interrupts, is simply retried; interrupted_ is checked
    // again on each turn.
    if (poll(descriptors, 2, 200) < 0) {
      continue;
    }
    if (descriptors[0].revents) {
      bool any = false;
      while (const std::optional<std::string> line =
                 phone_->readLine(std::chrono::milliseconds(0))) {
        print(*line);
        any = true;
      }
      // Readable but yielding no line, together with a hangup or error, means the phone's output
      // has ended.
      if (!any && (descriptors[0].revents & (POLLHUP | POLLERR))) {
        throw ClientError(ExitCode::PhoneNotStarted, "the emulated phone ended");
      }
    }
    if (descriptors[1].revents) {
      char buffer[4096];
      const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
      // End of input or a read error ends the bridge, and the phone is then stopped.
      if (got <= 0) {
        break;
      }
      pending.append(buffer, static_cast<size_t>(got));
      // Only complete lines are sent: "abc\nde" sends "abc" and keeps "de" until its newline
      // arrives.
      for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
        phone_->sendLine(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
    }
  }
  // Stopped before the final drain, so any lines the phone writes while stopping are printed.
  phone_->stop();
  // What the phone said on its way out.
  while (const std::optional<std::string> line = phone_->readLine(std::chrono::milliseconds(0))) {
    print(*line);
  }
  return 0;
}

}  // namespace veltramonic::client
