/*
 * Serves MAP message access over OBEX: each link gets a MasSession that routes GET and PUT
 * requests by type to MessageServer, and the server reads and changes the shared MessageStore
 * under mutex_. Answers are documents built by the map_documents functions, with listing windows
 * cut by ListingWindow. Pushes, status changes and registrations are also written to the control
 * output, and store changes are sent as event reports through mns_ only while some link holds the
 * registration. A pushed message is answered first, then moved from outbox to sent, with its
 * reports, in the response's afterSent callback. Control-channel commands change the same store
 * under the same lock.
 */
#include "tools/phone/map/message_server.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "tools/phone/map/app_parameters.h"
#include "tools/phone/service_session.h"
#include "tools/phone/wire_text.h"

namespace veltramonic::phone::map {
namespace {

// bb582b40-420c-11db-b0de-0800200c9a66: the MAP message access service.
const std::vector<std::uint8_t> kMasTarget = {0xbb, 0x58, 0x2b, 0x40, 0x42, 0x0c, 0x11, 0xdb,
                                              0xb0, 0xde, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66};

// MaxListCount used when a listing request carries none.
constexpr std::uint32_t kDefaultMaxListCount = 1024;

// A response carrying only a code, with no body or application parameters.
ObexResponse answer(std::uint8_t code) {
  ObexResponse response;
  response.code = code;
  return response;
}

// The body is the bytes of `text` as they are; any reply parameters travel encoded alongside, and
// the code is left as ObexResponse sets it.
ObexResponse document(const std::string& text, ApplicationParameters parameters = {}) {
  ObexResponse response;
  response.body = std::vector<std::uint8_t>(text.begin(), text.end());
  response.applicationParameters = parameters.encode();
  return response;
}

// The folder a request's Name points to from `path`: none or empty is `path` itself, else one
// folder below it.
std::vector<std::string> resolve(const std::vector<std::string>& path,
                                 const std::optional<std::string>& name) {
  // Only one level is added and Name is not split: path {telecom,msg} with Name "inbox" gives
  // {telecom,msg,inbox}, while an absent or empty Name gives {telecom,msg} back unchanged.
  std::vector<std::string> folder = path;
  if (name && !name->empty()) {
    folder.push_back(*name);
  }
  return folder;
}

// True for telecom/msg and for its four known subfolders; {telecom,msg,drafts} is false because
// folderFromName finds no such folder.
bool isMessagesFolder(const std::vector<std::string>& folder) {
  return folder.size() >= 2 && folder[0] == "telecom" && folder[1] == "msg" &&
         (folder.size() == 2 || (folder.size() == 3 && folderFromName(folder[2])));
}

// The folders below `folder` in the phone's tree, or nullopt when `folder` does not exist.
std::optional<std::vector<std::string>> childrenOf(const std::vector<std::string>& folder) {
  // An empty path is the root, whose only child is telecom.
  if (folder.empty()) {
    return std::vector<std::string>{"telecom"};
  }
  if (folder.size() == 1 && folder[0] == "telecom") {
    return std::vector<std::string>{"msg"};
  }
  if (folder.size() == 2 && folder[0] == "telecom" && folder[1] == "msg") {
    return std::vector<std::string>{"inbox", "outbox", "sent", "deleted"};
  }
  // The four message folders exist but have nothing below them.
  if (isMessagesFolder(folder)) {
    return std::vector<std::string>{};
  }
  // Any other path, such as telecom/pb, is treated as absent, which callers answer with Not Found.
  return std::nullopt;
}

// Lower-cases every byte so hex conversation ids compare without regard to case.
std::string lowerHex(const std::string& text) {
  std::string out = text;
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// FilterConversationId travels as its 32 hex digits (text) or, from some clients, as the 16
// raw bytes of the 128-bit value.
std::string conversationFilter(const std::vector<std::uint8_t>& value) {
  // Trailing NUL bytes are dropped, so a text value sent with a terminator still compares as its
  // digits.
  std::string text(value.begin(), value.end());
  while (!text.empty() && text.back() == '\0') {
    text.pop_back();
  }
  // Only a 16-byte value with a non-hex character is read as raw bytes; 32 hex digits, or 16 bytes
  // that all happen to be hex characters, are taken as text and lower-cased.
  if (value.size() == 16 && text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return hexOf(value);
  }
  return lowerHex(text);
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// StartOffset and MaxListCount of a listing request (MAP: 1024 entries when no count is given).
struct ListingWindow {
  std::uint32_t offset = 0;
  std::uint32_t maxCount = kDefaultMaxListCount;

  static ListingWindow of(const ApplicationParameters& parameters) {
    ListingWindow window;
    // Both values are read as 2-byte numbers; an absent tag keeps the default.
    window.maxCount = parameters.number(tag::kMaxListCount, 2).value_or(kDefaultMaxListCount);
    window.offset = parameters.number(tag::kStartOffset, 2).value_or(0);
    return window;
  }

  // MaxListCount 0 asks for the size only: ListingSize and no body. Otherwise the entries in
  // the window, as `write` makes them into a document.
  template <class Entry, class Write>
  ObexResponse respond(const std::vector<Entry>& entries, ApplicationParameters reply,
                       Write write) const {
    // The size-only answer is the only one that carries ListingSize; it counts every entry, not
    // just those in the window.
    if (maxCount == 0) {
      ObexResponse response;
      reply.put(tag::kListingSize, static_cast<std::uint32_t>(entries.size()), 2);
      response.applicationParameters = reply.encode();
      return response;
    }
    // Both ends are clamped to the list: with 10 entries, offset 8 and maxCount 5 give entries 8
    // and 9; offset 20 gives begin = end = 10 and so an empty page passed to `write`.
    const std::size_t begin = std::min<std::size_t>(offset, entries.size());
    const std::size_t end = std::min<std::size_t>(begin + maxCount, entries.size());
    return document(write(std::vector<Entry>(entries.begin() + begin, entries.begin() + end)),
                    reply);
  }
};

}  // namespace

// One session per OBEX link; it keeps the link's current path and registration flag and forwards
// everything about messages to the shared MessageServer.
class MasSession : public ServiceSession {
 public:
  // The third base argument is a fixed base plus only the low 8 bits of linkId.
  MasSession(MessageServer& server, std::uint64_t linkId)
      : ServiceSession("map", kMasTarget, 0x4D415300 + static_cast<std::uint32_t>(linkId & 0xFF),
                       linkId, server.output_),
        server_(server) {}

  // Drops the registration only if this session turned it on; register_ itself also ignores a link
  // that does not hold it.
  void linkClosed() override {
    if (registered_) {
      server_.register_(linkId(), false);
    }
  }

 private:
  // A folder exists exactly when childrenOf knows it, so navigation and folder listing agree on
  // the tree.
  bool folderExists(const std::vector<std::string>& folder) const override {
    return childrenOf(folder).has_value();
  }

  ObexResponse get(const ObexRequest& request) override {
    // The listing is of the folder the Name resolves to from the current path, so a client can
    // list a child without changing into it.
    if (request.type == "x-obex/folder-listing") {
      const auto children = childrenOf(resolve(path(), request.name));
      if (!children) {
        return answer(rsp::kNotFound);
      }
      return document(folderListing(*children));
    }
    if (request.type == "x-bt/MAP-msg-listing") {
      return server_.listMessages(path(), request);
    }
    if (request.type == "x-bt/MAP-convo-listing") {
      return server_.listConversations(request);
    }
    if (request.type == "x-bt/message") {
      return server_.getMessage(request);
    }
    // Any other type, including an empty one, is a Bad Request.
    return answer(rsp::kBadRequest);
  }

  ObexResponse put(const ObexRequest& request) override {
    if (request.type == "x-bt/message") {
      return server_.pushMessage(path(), request);
    }
    if (request.type == "x-bt/messageStatus") {
      return server_.setStatus(request);
    }
    if (request.type == "x-bt/MAP-NotificationRegistration") {
      // NotificationStatus is read as one byte; missing parameters or a value other than 0 or 1
      // are refused.
      const auto parameters = ApplicationParameters::parse(request.applicationParameters);
      const auto status =
          parameters ? parameters->number(tag::kNotificationStatus, 1) : std::nullopt;
      if (!status || *status > 1) {
        return answer(rsp::kBadRequest);
      }
      // registered_ changes at once, while the server-side registration changes only once the
      // response is sent.
      registered_ = *status == 1;
      ObexResponse response;
      // The PC expects the answer before the phone connects to its notification server.
      response.afterSent = [this, on = registered_] { server_.register_(linkId(), on); };
      return response;
    }
    return answer(rsp::kBadRequest);
  }

  MessageServer& server_;
  bool registered_ = false;
};

// The notification client is built with the profile's MAS instance id and the given patience,
// sharing this server's control output.
MessageServer::MessageServer(MessageStore store, MessageServerProfile profile,
                             ControlOutput& output, std::chrono::milliseconds mnsPatience)
    : store_(std::move(store)),
      profile_(profile),
      output_(output),
      mns_(profile.masInstanceId, mnsPatience, output) {}

std::unique_ptr<ObexSession> MessageServer::openSession(std::uint64_t linkId) {
  return std::make_unique<MasSession>(*this, linkId);
}

// An unknown folder is Not Found, while a folder that exists but holds no messages, such as the
// root or telecom, is Bad Request.
ObexResponse MessageServer::listMessages(const std::vector<std::string>& path,
                                         const ObexRequest& request) {
  const std::vector<std::string> folder = resolve(path, request.name);
  if (!childrenOf(folder)) {
    return answer(rsp::kNotFound);
  }
  if (!isMessagesFolder(folder)) {
    return answer(rsp::kBadRequest);
  }
  const auto parameters = ApplicationParameters::parse(request.applicationParameters);
  if (!parameters) {
    return answer(rsp::kBadRequest);
  }
  const ListingWindow window = ListingWindow::of(*parameters);
  // ParameterMask is 4 bytes; when absent, 0 is passed on, which the listing writer takes as every
  // attribute.
  const std::uint32_t attributes = parameters->number(tag::kParameterMask, 4).value_or(0);
  // When both tags are present, ConversationId is used and FilterConversationId is ignored.
  const std::uint8_t conversationTag =
      parameters->has(tag::kConversationId) ? tag::kConversationId : tag::kFilterConversationId;
  const std::string conversation = parameters->has(conversationTag)
                                       ? conversationFilter(*parameters->bytes(conversationTag))
                                       : "";
  const std::string originator = parameters->text(tag::kFilterOriginator).value_or("");
  const std::string recipient = parameters->text(tag::kFilterRecipient).value_or("");

  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<const Message*> selected;
  for (const Message* message : store_.messages()) {
    // telecom/msg itself lists what its folders hold, deleted messages aside: a client asking
    // for a conversation's messages there gets both directions.
    const bool inFolder = folder.size() == 2 ? message->folder != Folder::kDeleted
                                             : folderName(message->folder) == folder[2];
    if (!inFolder || (!conversation.empty() && lowerHex(message->conversationId) != conversation)) {
      continue;
    }
    // Filters are case-sensitive substring matches on these strings: `from` is "name number" for
    // incoming and the own number for outgoing, and `to` is the own number for incoming or, for
    // outgoing, each recipient as "name number;", so {Ann, 555} gives "Ann 555;".
    const std::string from = message->incoming ? message->sender.name + " " + message->sender.number
                                               : store_.ownNumber();
    std::string to = store_.ownNumber();
    if (!message->incoming) {
      to.clear();
      for (const auto& contact : message->recipients) {
        to += contact.name + " " + contact.number + ";";
      }
    }
    if ((!originator.empty() && !contains(from, originator)) ||
        (!recipient.empty() && !contains(to, recipient))) {
      continue;
    }
    selected.push_back(message);
  }
  // Newest first, as phones list them.
  std::stable_sort(selected.begin(), selected.end(), [](const Message* a, const Message* b) {
    // Timestamps are fixed-width YYYYMMDDTHHMMSS text, so string order is time order; among equal
    // times the higher message number comes first.
    return a->datetime != b->datetime ? a->datetime > b->datetime : a->number > b->number;
  });
  // NewMessage looks at the whole selection, not just the requested page.
  const bool unread = std::any_of(selected.begin(), selected.end(),
                                  [](const Message* message) { return !message->read; });
  ApplicationParameters reply;
  // MseTime comes from nextTimestamp, so each listing also moves the store's clock forward by one
  // step.
  reply.put(tag::kNewMessage, unread ? 1 : 0, 1).put(tag::kMseTime, store_.nextTimestamp());
  return window.respond(selected, reply, [&](const std::vector<const Message*>& page) {
    return messagesListing(store_, page, attributes);
  });
}

// Refused outright when the profile has no conversation listing; otherwise it lists only
// conversations with at least one message outside the deleted folder.
ObexResponse MessageServer::listConversations(const ObexRequest& request) {
  if (!profile_.conversationListing) {
    return answer(rsp::kBadRequest);
  }
  const auto parameters = ApplicationParameters::parse(request.applicationParameters);
  if (!parameters) {
    return answer(rsp::kBadRequest);
  }
  const ListingWindow window = ListingWindow::of(*parameters);
  // Under the one-by-one profile even an absent MaxListCount is refused, since it defaults to
  // 1024.
  if (profile_.conversationsOneByOne && window.maxCount != 1) {
    return answer(rsp::kBadRequest);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<const Conversation*> listed;
  for (const auto& conversation : store_.conversations()) {
    if (store_.latestIn(conversation.id) != nullptr) {
      listed.push_back(&conversation);
    }
  }
  // Most recently active first.
  std::stable_sort(listed.begin(), listed.end(),
                   [this](const Conversation* a, const Conversation* b) {
                     // latestIn cannot return null here, as the loop above only kept conversations
                     // that have a latest message.
                     return store_.latestIn(a->id)->datetime > store_.latestIn(b->id)->datetime;
                   });
  ApplicationParameters reply;
  reply.put(tag::kMseTime, store_.nextTimestamp());
  return window.respond(listed, reply, [&](const std::vector<const Conversation*>& page) {
    return conversationListing(store_, page);
  });
}

// The message is named by its handle in Name; Charset is required and must be 1.
ObexResponse MessageServer::getMessage(const ObexRequest& request) {
  const auto parameters = ApplicationParameters::parse(request.applicationParameters);
  const auto charset = parameters ? parameters->number(tag::kCharset, 1) : std::nullopt;
  if (!charset || !request.name) {
    return answer(rsp::kBadRequest);
  }
  // Charset 0 asks for the native form (SMS PDUs), which this phone does not keep.
  if (*charset != 1) {
    return answer(rsp::kNotAcceptable);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  Message* message = store_.find(*request.name);
  if (message == nullptr) {
    return answer(rsp::kNotFound);
  }
  // The document is built before the read flag is set, so it shows the message as it was when
  // asked.
  const std::string text = bMessageOf(store_, *message);
  // Reading a message on the PC reads it on the phone too.
  message->read = true;
  return document(text);
}

ObexResponse MessageServer::pushMessage(const std::vector<std::string>& path,
                                        const ObexRequest& request) {
  // Only telecom/msg/outbox accepts pushes, reached either from telecom/msg with Name "outbox" or
  // from inside outbox with an empty Name.
  const std::vector<std::string> folder = resolve(path, request.name);
  if (folder != std::vector<std::string>{"telecom", "msg", "outbox"}) {
    return answer(rsp::kForbidden);
  }
  const auto parameters = ApplicationParameters::parse(request.applicationParameters);
  const auto charset = parameters ? parameters->number(tag::kCharset, 1) : std::nullopt;
  if (!charset) {
    return answer(rsp::kBadRequest);
  }
  if (*charset != 1) {
    return answer(rsp::kNotAcceptable);
  }
  // Transparent is one byte; absent counts as 0, keeping a copy in sent.
  const bool transparent = parameters->number(tag::kTransparent, 1).value_or(0) == 1;
  const auto pushed = readPushedMessage(std::string(request.body.begin(), request.body.end()));
  // Besides a well-formed bMessage, only the SMS_GSM, SMS_CDMA and MMS types are taken.
  if (!pushed ||
      (pushed->type != "SMS_GSM" && pushed->type != "SMS_CDMA" && pushed->type != "MMS")) {
    return answer(rsp::kBadRequest);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Contact> recipients;
  // Recipients start without names; conversationWith matches on numbers alone, and the message
  // takes the conversation's participants, which carry any names found when it was created.
  for (const auto& number : pushed->recipients) {
    recipients.push_back(Contact{"", number});
  }
  const Conversation& conversation = store_.conversationWith(recipients);
  Message message;
  message.folder = Folder::kOutbox;
  message.incoming = false;
  message.conversationId = conversation.id;
  message.recipients = conversation.participants;
  message.datetime = store_.nextTimestamp();
  message.text = pushed->text;
  message.read = true;
  message.mms = pushed->type == "MMS";
  const Message& stored = store_.add(message);
  const std::string handle = store_.handleOf(stored);
  // Recipient numbers are joined with commas, so {555, 777} becomes "555,777".
  std::string numbers;
  for (const auto& number : pushed->recipients) {
    numbers += (numbers.empty() ? "" : ",") + number;
  }
  output_.emit(ControlLine("pushed")
                   .field("handle", handle)
                   .field("type", pushed->type)
                   .field("recipients", numbers)
                   .field("text", pushed->text)
                   .number("transparent", transparent ? 1 : 0)
                   .number("retry", parameters->number(tag::kRetry, 1).value_or(1)));
  ObexResponse response;
  response.name = handle;
  // The network takes it once the client has its handle: sent, then delivered.
  response.afterSent = [this, number = stored.number, handle, transparent] {
    std::lock_guard<std::mutex> lock(mutex_);
    Message* sent = store_.find(handle);
    if (sent == nullptr || sent->number != number) {
      return;
    }
    // SendingSuccess names the outbox because it is sent before the move; DeliverySuccess follows
    // the move and names sent, so reports leave in the order the folders changed.
    EventReport event;
    event.handle = handle;
    event.messageType = sent->mms ? "MMS" : "SMS_GSM";
    event.conversationId = sent->conversationId;
    event.type = "SendingSuccess";
    event.folder = "telecom/msg/outbox";
    notifyLocked(event);
    sent->sent = true;
    sent->folder = Folder::kSent;
    event.type = "DeliverySuccess";
    event.folder = "telecom/msg/sent";
    notifyLocked(event);
    // The erase comes after both reports, so they still name a handle that existed.
    if (transparent) {
      // Transparent: no copy stays in the sent folder.
      store_.erase(number);
    }
  };
  return response;
}

// Both status tags are required; a value that cannot be read as one byte falls back to 2, which
// the range check below then refuses.
ObexResponse MessageServer::setStatus(const ObexRequest& request) {
  const auto parameters = ApplicationParameters::parse(request.applicationParameters);
  if (!parameters || !request.name || !parameters->has(tag::kStatusIndicator) ||
      !parameters->has(tag::kStatusValue)) {
    return answer(rsp::kBadRequest);
  }
  const std::uint32_t indicator = parameters->number(tag::kStatusIndicator, 1).value_or(2);
  const std::uint32_t value = parameters->number(tag::kStatusValue, 1).value_or(2);
  if (indicator > 1 || value > 1) {
    return answer(rsp::kBadRequest);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  Message* message = store_.find(*request.name);
  if (message == nullptr) {
    return answer(rsp::kNotFound);
  }
  // Indicator 0 sets the read flag; indicator 1 moves into or out of deleted.
  if (indicator == 0) {
    message->read = value == 1;
  } else if (value == 1 && message->folder != Folder::kDeleted) {
    message->folderBeforeDelete = message->folder;
    message->folder = Folder::kDeleted;
  } else if (value == 0 && message->folder == Folder::kDeleted) {
    message->folder = message->folderBeforeDelete;
  }
  output_.emit(ControlLine("status")
                   .field("handle", store_.handleOf(*message))
                   .field("indicator", indicator == 0 ? "read" : "deleted")
                   .number("value", value)
                   .field("folder", folderName(message->folder)));
  return answer(rsp::kSuccess);
}

// Turning on takes the registration from any other link; turning off only works for the link that
// holds it, and any other link returns without output. The lock is released before the control
// output and mns_ are used.
void MessageServer::register_(std::uint64_t linkId, bool on) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (on) {
      registeredLink_ = linkId;
    } else if (registeredLink_ == linkId) {
      registeredLink_.reset();
    } else {
      return;
    }
  }
  output_.emit(ControlLine("registration").number("link", linkId).number("status", on ? 1 : 0));
  if (on) {
    mns_.connect();
  } else {
    mns_.disconnect();
  }
}

// With no registered link, the event is not queued; it is reported as dropped and lost.
void MessageServer::notifyLocked(const EventReport& event) {
  if (!registeredLink_) {
    output_.emit(ControlLine("event-dropped")
                     .field("type", event.type)
                     .field("handle", event.handle)
                     .field("why", "not-registered"));
    return;
  }
  mns_.send(event.type, event.handle, eventReportOf(event));
}

// Counts exact, case-sensitive text matches among outgoing messages in every folder, deleted
// included.
ControlLine MessageServer::onStoredQuery(const ControlCommand& command) {
  const auto text = command.get("text");
  if (!text) {
    return ControlLine("error").field("command", "stored").field("why", "text= is needed");
  }
  std::lock_guard<std::mutex> lock(mutex_);
  std::uint64_t count = 0;
  for (const Message* message : store_.messages()) {
    count += !message->incoming && message->text == *text ? 1 : 0;
  }
  return ControlLine("ok").field("command", "stored").number("count", count);
}

// The kind is the first word; the lock is held for the whole command, so the store change and its
// report happen together.
ControlLine MessageServer::onControlEvent(const ControlCommand& command) {
  const std::string kind = command.words.empty() ? "" : command.words[0];
  const auto fail = [&](const std::string& why) {
    return ControlLine("error").field("command", "event").field("kind", kind).field("why", why);
  };
  std::lock_guard<std::mutex> lock(mutex_);
  EventReport event;
  if (kind == "report") {
    // A raw report, the store untouched: for events the phone would not raise by itself.
    event.type = command.get("type").value_or("");
    event.handle = command.get("handle").value_or("");
    event.folder = command.get("folder").value_or("");
    event.oldFolder = command.get("old_folder").value_or("");
    event.conversationId = command.get("conversation_id").value_or("");
    event.datetime = command.get("datetime").value_or("");
    if (event.type.empty()) {
      return fail("type= is needed");
    }
    notifyLocked(event);
    return ControlLine("ok").field("command", "event").field("kind", kind);
  }
  if (kind == "new-message") {
    const auto from = command.get("from");
    if (!from || from->empty()) {
      return fail("from= is needed");
    }
    // A name given in the command wins; otherwise the first phone-book entry with the same number
    // fills it, since the name is no longer empty after that.
    Contact sender{command.get("name").value_or(""), *from};
    for (const auto& known : store_.phoneBook()) {
      if (known.number == sender.number && sender.name.empty()) {
        sender.name = known.name;
      }
    }
    std::optional<std::uint64_t> number;
    if (const auto handle = command.get("handle")) {
      try {
        // Base 0 lets the handle be "0x1F" (hex), "017" (octal) or "31" (decimal); the store uses
        // it only if it is not below its next free number.
        number = std::stoull(*handle, nullptr, 0);
      } catch (const std::exception&) {
        return fail("handle= is not a number");
      }
    }
    Message message;
    message.incoming = true;
    message.folder = Folder::kInbox;
    message.sender = sender;
    message.conversationId = store_.conversationWith({sender}).id;
    message.datetime = store_.nextTimestamp();
    message.text = command.get("text").value_or("");
    const Message& stored = store_.add(message, number);
    event.type = "NewMessage";
    event.handle = store_.handleOf(stored);
    event.folder = "telecom/msg/inbox";
    event.datetime = stored.datetime;
    // The subject is the first 40 bytes of the text, or all of it when shorter.
    event.subject = stored.text.substr(0, 40);
    event.senderName = sender.name;
    event.conversationId = stored.conversationId;
    notifyLocked(event);
    return ControlLine("ok")
        .field("command", "event")
        .field("kind", kind)
        .field("handle", event.handle)
        .field("conversation", stored.conversationId);
  }
  // Every remaining kind needs an existing message, so an unknown kind with a bad handle reports
  // the handle error first.
  const auto handle = command.get("handle");
  Message* message = handle ? store_.find(*handle) : nullptr;
  if (message == nullptr) {
    return fail("handle= names no message");
  }
  event.handle = store_.handleOf(*message);
  event.conversationId = message->conversationId;
  event.messageType = message->mms ? "MMS" : "SMS_GSM";
  // Taken before any change, so shift and delete can report where the message came from.
  const std::string oldFolder = std::string("telecom/msg/") + folderName(message->folder);
  if (kind == "shift") {
    const auto to = folderFromName(command.get("to").value_or(""));
    if (!to) {
      return fail("to= is not inbox, sent, outbox or deleted");
    }
    message->folder = *to;
    event.type = "MessageShift";
    event.folder = std::string("telecom/msg/") + folderName(*to);
    event.oldFolder = oldFolder;
  } else if (kind == "delete") {
    message->folderBeforeDelete = message->folder;
    message->folder = Folder::kDeleted;
    event.type = "MessageDeleted";
    event.folder = "telecom/msg/deleted";
    event.oldFolder = oldFolder;
  } else if (kind == "read") {
    message->read = true;
    event.type = "ReadStatusChanged";
    event.folder = oldFolder;
  } else {
    // Reached only after the handle was found; nothing has changed yet.
    return fail("unknown event (new-message, shift, delete, read, report)");
  }
  notifyLocked(event);
  return ControlLine("ok")
      .field("command", "event")
      .field("kind", kind)
      .field("handle", event.handle);
}

}  // namespace veltramonic::phone::map
