/*
 * Runs a phone book session over PBAP, with host requests queued and run by a single IoWorker
 * thread. Each host request becomes a job in a mutex-guarded queue, and the worker runs the jobs
 * one at a time. client_ is kept under clientMutex_ because teardown and forceDisconnect reach it
 * from other threads. connect builds the OBEX link, tests it by pulling the owner card and may
 * prefetch the listing (headers_). A contact is fetched by handle through one of three extraction
 * methods: a one-entry phone book slice at the row's index, a vCard pull by handle, or the full
 * phone book (contacts_) read at the row's index. The method that last agreed with the listing's
 * name is kept for later lookups, and name and number searches resolve each listed row by handle.
 */
#include "core/bt/pbap/phone_book.h"

#include <json/value.h>

#include <algorithm>
#include <iterator>
#include <optional>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/exception.hpp>
#include <boost/make_shared.hpp>

#include "core/bt/obex/uwp_obex_client.h"
#include "core/bt/pbap/pbap_client.h"
#include "core/bt/pbap/unicode_case.h"
#include "core/common/error_codes.h"
#include "core/common/logging.h"
#include "core/common/text_encoding.h"

namespace veltramonic {
namespace {

// Response code that every success check in this file compares against.
constexpr uint32_t kSuccess = 0x20;
// The last value a 16-bit ListStartOffset can carry.
constexpr uint32_t kMaxListStartOffset = 0xFFFF;
// Handle of the owner card. verifyConnected pulls it to test the link, and findContactByHandle
// pulls it directly without consulting the listing.
const char* const kOwnerCard = "0.vcf";
// Object named from the root. It is tried when the current folder yields nothing, and full pulls
// on iOS always use it.
const char* const kExplicitPhoneBook = "telecom/pb.vcf";

boost::system::error_code success() {
  return {};
}

boost::system::error_code noTarget() {
  return PhonebookErrors::code(PhonebookErrors::NoTarget);
}

// True only for a success answer with a non-empty body. A null response counts as having no body.
bool hasBody(const ObexResponsePtr& response) {
  return response && response->responseCode == kSuccess && response->body &&
         !response->body->empty();
}

// Copies the body bytes as they are, with no decoding. Callers check hasBody or body first.
std::string bodyText(const ObexResponsePtr& response) {
  return std::string(response->body->begin(), response->body->end());
}

long long millisecondsBetween(std::chrono::steady_clock::time_point from,
                              std::chrono::steady_clock::time_point to) {
  return static_cast<long long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// Whether `handle` reads "<index>.<anything>": the listing of a phone whose handles follow
// its pull order.
bool handleMatchesIndex(const std::string& handle, size_t index) {
  // The text before the first dot is compared as decimal text. "12.vcf" matches index 12 but
  // "012.vcf" does not, and a handle with no dot is compared whole.
  return handle.substr(0, handle.find('.')) == std::to_string(index);
}

// Characters that verifyNameWithHeader ignores, so "Doe, John" and "doe john" compare alike.
bool isSeparator(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\u00A0' || c == L',' || c == L'.' || c == L'-' ||
         c == L'_';
}

// Lower-cases the name and drops every separator, so "Jean-Luc Picard" becomes "jeanlucpicard".
std::wstring normalisedName(const std::wstring& name) {
  std::wstring result;
  for (const wchar_t c : lowerCase(name)) {
    if (!isSeparator(c)) {
      result.push_back(c);
    }
  }
  return result;
}

// The contact's first number, widened, or empty.
std::wstring firstNumber(const Contact& contact) {
  // Takes the first entry in the numbers container's own order and converts its UTF-8 key to a
  // wide string.
  return contact.numbers.empty() ? std::wstring() : utf8ToWide(contact.numbers.begin()->first);
}

}  // namespace

// Default session: each connect builds a UwpObexClient for the peer's address.
PhoneBook::PhoneBook()
    : PhoneBook([](const CMacAddress& address) -> boost::shared_ptr<IObexClient> {
        return boost::make_shared<uwp_osal::UwpObexClient>(address);
      }) {}

// An empty clock falls back to the steady clock. mailbox_ is built with references to this session
// and to worker_.
PhoneBook::PhoneBook(ClientFactory factory, Clock clock)
    : factory_(std::move(factory)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      worker_("PhoneBookIoThread", IoWorker::RunLoop::kPlain),
      mailbox_(std::make_shared<Mailbox>(*this, worker_)) {}

// destroyed_ is shared with doConnect, which holds its own copy and reads it after the connect
// callback returns. Setting it here tells doConnect the session is gone.
PhoneBook::~PhoneBook() {
  teardown();
  destroyed_->store(true);
}

// Order matters. tearingDown_ is set first so ready() and the loops of a running job
// (processHeaders, pullPhoneBook) stop. The client and mailbox are closed before the worker is
// drained, and only after that are the queued jobs dropped and the OBEX state released.
void PhoneBook::teardown() {
  tearingDown_ = true;
  if (const boost::shared_ptr<IObexClient> current = client()) {
    current->close();
  }
  mailbox_->close();
  worker_.drainAndStop(VLT_FUNCTION_NAME());
  std::vector<PendingRequest> dropped;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    // The jobs are swapped out under the lock and destroyed after it. Their callbacks are never
    // called.
    dropped.swap(pendingRequests_);
  }
  dropped.clear();
  resetObex();
}

// Returns a copy taken under clientMutex_, so the caller keeps the client alive even if resetObex
// runs meanwhile.
boost::shared_ptr<IObexClient> PhoneBook::client() {
  std::lock_guard<std::mutex> lock(clientMutex_);
  return client_;
}

void PhoneBook::resetObex() {
  // pbap_ holds its own reference to the client, so it is dropped before the client itself is
  // released.
  pbap_.reset();
  connections_.clear();
  boost::shared_ptr<IObexClient> released;
  {
    std::lock_guard<std::mutex> lock(clientMutex_);
    released.swap(client_);
  }
  // Released outside the lock: the client's destructor waits for its own thread.
  released.reset();
}

ContactExtractionMethod PhoneBook::extractionMethod() {
  // Read on the worker, where the jobs change extractionMethod_, and the caller waits for the
  // value.
  return worker_.call([this] { return extractionMethod_; });
}

// ---- the request queue ---------------------------------------------------------------------

void PhoneBook::enqueue(std::function<void()> job, bool latest, bool cancelable) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    PendingRequest request{std::move(job), cancelable};
    if (latest) {
      pendingRequests_.push_back(std::move(request));
    } else {
      pendingRequests_.insert(pendingRequests_.begin(), std::move(request));
    }
  }
  // One worker task is posted per job. A task that finds the queue emptied by cancelPendingActions
  // returns without work.
  worker_.post([this] { processLatestRequest(); });
}

void PhoneBook::processLatestRequest() {
  std::function<void()> job;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (pendingRequests_.empty()) {
      return;
    }
    // The job is taken under the lock but run outside it. That way the job, or a callback it
    // calls, can enqueue again without blocking on queueMutex_.
    job = std::move(pendingRequests_.back().job);
    pendingRequests_.pop_back();
  }
  job();
}

void PhoneBook::cancelPendingActions() {
  std::vector<PendingRequest> cancelled;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    // stable_partition keeps the non-cancelable jobs at the front in their order. The cancelable
    // ones, from kept onward, are moved out and erased.
    auto kept = std::stable_partition(pendingRequests_.begin(), pendingRequests_.end(),
                                      [](const PendingRequest& r) { return !r.cancelable; });
    std::move(kept, pendingRequests_.end(), std::back_inserter(cancelled));
    pendingRequests_.erase(kept, pendingRequests_.end());
  }
  VLT_LOG(kLogDebug, "cancelled %zu requests", cancelled.size());
  // The jobs' function objects (and the callbacks they hold) die here, outside the lock.
}

// A job proceeds only when a PbapClient exists and no disconnect or teardown is under way.
bool PhoneBook::ready() {
  return pbap_ && !disconnecting_ && !tearingDown_;
}

// ---- connect, disconnect -------------------------------------------------------------------

void PhoneBook::connect(const BluetoothPeer& peer, const Completion& callback) {
  // Only the address is copied into the task, so the peer need not outlive the call.
  const CMacAddress address = peer.address();
  worker_.post([this, address, callback] { doConnect(address, callback); });
}

void PhoneBook::doConnect(const CMacAddress& address, const Completion& callback) {
  // Any client still held, connected or not, refuses a second connect. doDisconnect,
  // forceDisconnect's task and onLinkDropped release it.
  if (client()) {
    VLT_LOG(kLogWarning, "Already connected");
    callback(PhonebookErrors::code(PhonebookErrors::AlreadyConnected));
    return;
  }
  // iOS phones start on vCard-by-handle pulls. Other phones start Unknown and settle their method
  // on the first lookup.
  extractionMethod_ = ios_ ? ContactExtractionMethod::VCardEntry : ContactExtractionMethod::Unknown;
  disconnecting_ = false;
  const boost::shared_ptr<IObexClient> link = factory_ ? factory_(address) : nullptr;
  // fail releases everything the connect built. rejected means the phone answered without success
  // or the owner card test failed. Otherwise there was no link or no answer.
  auto fail = [&](bool rejected) {
    VLT_LOG(kLogError, "connection failed, rejected=%d", rejected ? 1 : 0);
    resetObex();
    callback(ServiceErrors::code(rejected ? ServiceErrors::ConnectionRejected
                                          : ServiceErrors::ConnectionFailure));
  };
  if (!link) {
    fail(false);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(clientMutex_);
    client_ = link;
  }
  // The slot holds the mailbox weakly and the client only as a raw pointer used for comparison, so
  // it keeps neither alive.
  const std::weak_ptr<Mailbox> mailbox = mailbox_;
  const IObexClient* raw = link.get();
  connections_.emplace_back(link->onDisconnected.connect([mailbox,
                                                          raw](boost::system::error_code error) {
    Mailbox::post(mailbox, [raw, error](PhoneBook& session) { session.onLinkDropped(raw, error); });
  }));
  pbap_ = std::make_shared<PbapClient>(link);

  ObexResponseFuture future = pbap_->connect();
  const ObexResponsePtr response = link->tryGetObexResponse(future, 0);
  // No response reads as a connection failure, and a non-success response as a rejection.
  if (!response || response->responseCode != kSuccess) {
    fail(response != nullptr);
    return;
  }
  VLT_LOG(kLogDebug, "obex connect success");
  // A failed path change is only logged. verifyConnected below decides whether the session is
  // usable.
  if (!link->setPath({"telecom", "pb"})) {
    VLT_LOG(kLogWarning, "Failed setting phonebook path");
  }
  // verifyConnected returns an error code. A non-zero code means the owner card could not be
  // pulled, and the connect is reported as rejected.
  if (verifyConnected()) {
    fail(true);
    return;
  }
  // The host may let go of the session inside its callback: the prefetch is then not made.
  const std::shared_ptr<std::atomic<bool>> destroyed = destroyed_;
  callback(success());
  if (destroyed->load()) {
    return;
  }

  // The listing is pulled first, but the processHeaders call inside pullHeaders stops at once
  // while the method is Unknown. A lookup of the last row is then queued behind other requests as
  // cancelable. It settles extractionMethod_, and once it succeeds processHeaders runs again to
  // fill nameless rows.
  if (prefetchHeadersEnabled_) {
    VLT_LOG(kLogDebug, "prefetching headers");
    pullHeaders();
    if (!headers_.empty()) {
      const std::string handle = headers_.back()->handle;
      VLT_LOG(kLogDebug, "fetching initial contact %s to figure out contact extraction method",
              handle.c_str());
      getContactByHandle(handle, false, true,
                         [this](boost::shared_ptr<Contact>, boost::system::error_code error) {
                           VLT_LOG_AS("veltramonic::PhoneBook::doConnect", kLogDebug,
                                      "initial contact fetch ec=%s", error.message().c_str());
                           if (!error && client()) {
                             processHeaders();
                           }
                         });
    }
  }
}

// `link` is only compared, never dereferenced, so a client already destroyed causes no access.
void PhoneBook::onLinkDropped(const IObexClient* link, const boost::system::error_code& error) {
  // A drop of a link the session has already let go (or replaced) is old news.
  if (link == nullptr || client().get() != link) {
    return;
  }
  VLT_LOG(kLogDebug, "onDisconnected");
  // The link is released before the host is told of the drop.
  resetObex();
  dispatchOnDisconnected(error);
}

void PhoneBook::disconnect(const Completion& callback) {
  worker_.post([this, callback] { doDisconnect(callback); });
}

// Any exception from disconnect becomes DisconnectionException. The OBEX state is released and the
// callback called in every case.
void PhoneBook::doDisconnect(const Completion& callback) {
  const boost::shared_ptr<IObexClient> current = client();
  if (!current) {
    callback(ServiceErrors::code(ServiceErrors::NotConnected));
    return;
  }
  boost::system::error_code answer;
  try {
    current->disconnect();
  } catch (const std::exception& e) {
    VLT_LOG(kLogError, "std::exception %s", e.what());
    answer = PhonebookErrors::code(PhonebookErrors::DisconnectionException);
  } catch (const boost::exception& e) {
    VLT_LOG(kLogError, "boost::exception %s", boost::diagnostic_information(e).c_str());
    answer = PhonebookErrors::code(PhonebookErrors::DisconnectionException);
  } catch (...) {
    VLT_LOG(kLogError, "Exception !!!");
    answer = PhonebookErrors::code(PhonebookErrors::DisconnectionException);
  }
  resetObex();
  callback(answer);
}

void PhoneBook::forceDisconnect(const Completion& callback) {
  // Runs on the caller's thread. disconnecting_ makes ready() refuse jobs at once and stays set
  // until the next doConnect. disconnect is called without waiting for the worker.
  disconnecting_ = true;
  const boost::shared_ptr<IObexClient> current = client();
  if (current) {
    try {
      current->disconnect();
    } catch (...) {
      VLT_LOG(kLogError, "Exception disconnecting");
    }
  }
  // The link is gone whether or not its client signals it: the session lets go of it, so
  // that the next connect is not refused as already connected.
  worker_.post([this, current, callback] {
    // A client replaced in the meantime, by a drop and a new connect, is left alone. The callback
    // reports success either way.
    if (current && client() == current) {
      resetObex();
    }
    callback(success());
  });
}

void PhoneBook::setIos(bool ios) {
  ios_ = ios;
}

void PhoneBook::setPrefetchHeadersEnabled(bool enabled) {
  VLT_LOG(kLogDebug, "enabled=%s", enabled ? "true" : "false");
  prefetchHeadersEnabled_ = enabled;
}

// ---- connection checks ---------------------------------------------------------------------

boost::system::error_code PhoneBook::verifyConnected() {
  // The link counts as connected only if the owner card pull yields a parsed contact. A success
  // answer with an empty or unparsable body counts as a failure too.
  const boost::shared_ptr<IObexClient> current = client();
  bool connected = false;
  if (current && pbap_) {
    ObexResponseFuture future = pbap_->requestVCardEntry(kOwnerCard, kEntrySelector);
    bool answered = false;
    connected = fetchOneContact(future, answered) != nullptr;
  }
  VLT_LOG(kLogDebug, "connected=%s", connected ? "true" : "false");
  return connected ? success() : PhonebookErrors::code(PhonebookErrors::ConnectionFailure);
}

// Returns true when the owner card test failed and disconnect was asked of the client. The client
// is not released here.
bool PhoneBook::disconnectIfNotConnected() {
  if (!verifyConnected()) {
    return false;
  }
  VLT_LOG(kLogError, "Obex connected but cannot pull contacts, disconnecting obex");
  if (const boost::shared_ptr<IObexClient> current = client()) {
    try {
      current->disconnect();
    } catch (...) {
      VLT_LOG(kLogError, "Exception calling obex disconnect");
    }
  }
  return true;
}

boost::system::error_code PhoneBook::requestError() {
  const boost::shared_ptr<IObexClient> current = client();
  // InvalidResponse while the link is still up; NoTarget when there is no link or it is down.
  return current && current->isConnected() ? PhonebookErrors::code(PhonebookErrors::InvalidResponse)
                                           : noTarget();
}

void PhoneBook::ping(const ErrorCodeCallback& callback) {
  // Queued as latest and not cancelable. It reports success even when the check disconnects the
  // link.
  enqueue(
      [this, callback] {
        if (ready()) {
          disconnectIfNotConnected();
        }
        callback(success());
      },
      true, false);
}

// ---- the listing ---------------------------------------------------------------------------

void PhoneBook::pullListing(const std::string& name, uint16_t count, const std::string& value,
                            uint8_t property, ContactEntryVector& rows) {
  // Always pulls from offset 0, so only the first `count` rows come back. Rows are appended to
  // `rows`, and nothing is added for a missing, failed or empty answer.
  const boost::shared_ptr<IObexClient> current = client();
  if (!current || !pbap_) {
    return;
  }
  ObexResponseFuture future = pbap_->requestVCardListing(name, 0, count, value, property);
  const ObexResponsePtr response = current->tryGetTextObexResponse(future, 0);
  if (hasBody(response)) {
    parser_.parseListing(bodyText(response), rows);
  }
}

void PhoneBook::pullHeaders() {
  // This is the guard processHeaders relies on: headers_ is neither cleared nor refilled while its
  // index loop runs.
  if (processingHeaders_) {
    VLT_LOG(kLogDebug, "Already processing headers");
    return;
  }
  headers_.clear();
  // The current folder is tried first, then the explicit object. The timestamp is taken only after
  // names are filled.
  pullListing("", kListingCount, "", 0, headers_);
  if (headers_.empty()) {
    VLT_LOG(kLogTrace, "Default pb empty, trying with explicit pb directory");
    pullListing(kExplicitPhoneBook, kListingCount, "", 0, headers_);
  }
  VLT_LOG(kLogDebug, "Parsed %u headers", static_cast<unsigned>(headers_.size()));
  processHeaders();
  headersPulledAt_ = clock_();
}

void PhoneBook::processHeaders() {
  if (processingHeaders_) {
    VLT_LOG(kLogDebug, "Already processing headers");
    return;
  }
  // Fills each nameless row with its contact's first number, looked up by handle. It stops once
  // extractionMethod_ is Unknown, which holds right after a non-iOS connect and after a lookup
  // whose methods all failed.
  processingHeaders_ = true;
  // By index: a lookup below may not pull the listing again (the flag stops it), but a copy
  // of each row pointer keeps the row alive whatever happens.
  for (size_t i = 0; i < headers_.size(); ++i) {
    if (extractionMethod_ == ContactExtractionMethod::Unknown || tearingDown_) {
      break;
    }
    const boost::shared_ptr<ContactEntry> row = headers_[i];
    if (!row->name.empty()) {
      continue;
    }
    const boost::shared_ptr<Contact> contact = findContactByHandle(row->handle);
    if (contact && !contact->numbers.empty()) {
      row->name = firstNumber(*contact);
      VLT_LOG_PRIVATE(kLogDebug, "updated name for handle=%s to %ls", row->handle.c_str(),
                      row->name.c_str());
    }
  }
  VLT_LOG(kLogDebug, "Header count=%u", static_cast<unsigned>(headers_.size()));
  processingHeaders_ = false;
}

// Shared body of getHeaders and getContacts. `pull` refills the member `pulled`, which is passed
// to the callback by value.
template <class Rows>
void PhoneBook::enqueuePull(
    void (PhoneBook::*pull)(), Rows PhoneBook::*pulled,
    const boost::function<void(Rows, boost::system::error_code)>& callback) {
  enqueue(
      [this, pull, pulled, callback] {
        if (!ready()) {
          callback({}, noTarget());
          return;
        }
        (this->*pull)();
        const Rows& rows = this->*pulled;
        // Nothing from a link that looks up: the link is dropped when even the owner card fails.
        if (rows.empty() && disconnectIfNotConnected()) {
          callback({}, noTarget());
          return;
        }
        // Non-empty rows mean success. Empty rows on a link that passed the test get requestError.
        callback(rows, rows.empty() ? requestError() : success());
      },
      true, false);
}

void PhoneBook::getHeaders(const ContactEntryVectorCallback& callback) {
  enqueuePull(&PhoneBook::pullHeaders, &PhoneBook::headers_, callback);
}

bool PhoneBook::headersStale() const {
  // A pull exactly kHeadersLifetime old already counts as stale; contactsStale follows the same
  // rule.
  return clock_() - headersPulledAt_ >= kHeadersLifetime;
}

bool PhoneBook::contactsStale() const {
  return clock_() - contactsPulledAt_ >= kContactsLifetime;
}

// ---- the full phone book -------------------------------------------------------------------

size_t PhoneBook::appendContacts(const std::string& text) {
  // Appends to contacts_ without clearing it. It returns how many cards this text held, and
  // pullPhoneBook stops on a batch that held none.
  const auto started = clock_();
  std::vector<Json::Value> cards;
  parser_.parseMultipleCards(text, cards);
  contacts_.reserve(contacts_.size() + cards.size());
  for (Json::Value& card : cards) {
    auto contact = boost::make_shared<Contact>();
    parser_.toContact(card, *contact);
    // The batch's documents are not needed after this: each contact takes its own.
    contact->fullJson = boost::make_shared<Json::Value>(std::move(card));
    contacts_.push_back(std::move(contact));
  }
  VLT_LOG(kLogDebug, "Parsed %u contacts, total=%u", static_cast<unsigned>(cards.size()),
          static_cast<unsigned>(contacts_.size()));
  VLT_LOG(kLogDebug, "process contacts duration %lldms", millisecondsBetween(started, clock_()));
  return cards.size();
}

void PhoneBook::pullPhoneBook() {
  const auto started = clock_();
  // The cache is cleared first, so a failed or empty pull leaves contacts_ empty rather than
  // stale.
  contacts_.clear();
  const boost::shared_ptr<IObexClient> current = client();
  // iOS phones are pulled by the explicit object name, and other phones from the current folder.
  const std::string name = ios_ ? kExplicitPhoneBook : "";
  // A batch received in the previous round, parsed while the next one is on its way.
  ObexResponsePtr received;
  uint32_t offset = 0;
  // Pipelined: each round sends the next request before parsing the previous answer. Round 1 sends
  // offset 0 and waits for it. Round 2 sends offset kBatchSize, parses batch 0, then waits, and so
  // on until a batch is empty, fails or the offset runs out.
  while (current && pbap_ && !tearingDown_) {
    std::optional<ObexResponseFuture> inFlight;
    // offset is 32-bit so it can pass the 16-bit limit. 65535 is still sent but 65536 is not, and
    // the answer already received is still parsed.
    if (offset <= kMaxListStartOffset) {
      inFlight =
          pbap_->requestPhoneBook(name, static_cast<uint16_t>(offset), kBatchSize, kBatchSelector);
    } else {
      // The offset would wrap to 0 and the phone would hand the phone book over again.
      VLT_LOG(kLogWarning, "offset %u is past the last list start offset: the pull stops",
              static_cast<unsigned>(offset));
    }
    if (received) {
      const size_t parsed = appendContacts(bodyText(received));
      received.reset();
      // A batch with no cards ends the pull. The request already sent is still awaited and its
      // answer discarded.
      if (parsed == 0) {
        if (inFlight) {
          current->tryGetTextObexResponse(*inFlight, 0);
        }
        break;
      }
    }
    if (!inFlight) {
      break;
    }
    const auto requested = clock_();
    ObexResponsePtr response = current->tryGetTextObexResponse(*inFlight, 0);
    VLT_LOG(kLogDebug, "pull contacts duration %lldms", millisecondsBetween(requested, clock_()));
    // offset advances even on failure, hence offset - kBatchSize in the log below.
    offset += kBatchSize;
    if (!response || response->responseCode != kSuccess) {
      // A batch that failed (the link dropped, the phone went silent or refused) leaves the
      // pull unfinished: the batches before it are not the phone book, so none is kept.
      VLT_LOG(kLogWarning, "batch at %u failed: the pull brings nothing",
              static_cast<unsigned>(offset - kBatchSize));
      contacts_.clear();
      break;
    }
    // A success answer with an empty body ends the pull normally, keeping everything parsed so
    // far.
    if (!hasBody(response)) {
      break;
    }
    received = std::move(response);
  }
  VLT_LOG(kLogDebug, "total time %lldms", millisecondsBetween(started, clock_()));
  // Stamped even when the pull failed or stopped early, so contactsStale forces no new pull until
  // the lifetime passes.
  contactsPulledAt_ = clock_();
}

void PhoneBook::getContacts(const ContactVectorCallback& callback) {
  enqueuePull(&PhoneBook::pullPhoneBook, &PhoneBook::contacts_, callback);
}

// ---- call history --------------------------------------------------------------------------

void PhoneBook::getCombinedCallHistory(const CallHistoryRecordVectorCallback& callback) {
  // Each folder name is paired with its explicit object: cch with telecom/cch.vcf, mch with
  // telecom/mch.vcf.
  enqueue([this, callback] { callHistoryJob("cch", "telecom/cch.vcf", callback); }, true, false);
}

void PhoneBook::getMissedCallHistory(const CallHistoryRecordVectorCallback& callback) {
  enqueue([this, callback] { callHistoryJob("mch", "telecom/mch.vcf", callback); }, true, false);
}

void PhoneBook::callHistoryJob(const std::string& folder, const std::string& object,
                               const CallHistoryRecordVectorCallback& callback) {
  if (!ready()) {
    callback({}, 0, noTarget());
    return;
  }
  // The path moves to the history folder for the pull and back to telecom/pb on every way out
  // below. The other pulls with an empty name read from the current folder.
  const boost::shared_ptr<IObexClient> current = client();
  if (!current->setPath({"", "telecom", folder})) {
    VLT_LOG(kLogWarning, "Failed setting phonebook path");
  }
  auto restorePath = [&] {
    if (!current->setPath({"", "telecom", "pb"})) {
      VLT_LOG(kLogWarning, "Failed setting phonebook path");
    }
  };
  CallHistoryRecordVector records;
  ObexResponsePtr response;
  // records is cleared before the retry because parseCallHistoryList appends even when its parse
  // fails.
  if (!pullCallHistory("", records, response)) {
    VLT_LOG(kLogTrace, "Default mch empty, trying with explicit directory");
    records.clear();
    if (!pullCallHistory(object, records, response)) {
      callback({}, 0, requestError());
      restorePath();
      return;
    }
  }
  // The count comes from the answer that succeeded. A missing parameter, or one whose triple runs
  // past the end, gives 0.
  const int newMissed =
      response && response->responseCode == kSuccess && response->applicationParameters
          ? PbapClient::newMissedCalls(*response->applicationParameters).value_or(0)
          : 0;
  restorePath();
  callback(records, newMissed, records.empty() ? requestError() : success());
}

bool PhoneBook::pullCallHistory(const std::string& name, CallHistoryRecordVector& records,
                                ObexResponsePtr& response) {
  ObexResponseFuture future =
      pbap_->requestPhoneBook(name, 0, kCallHistoryCount, kCallHistorySelector);
  response = client()->tryGetTextObexResponse(future, 0);
  // True only when the parse succeeded and gave at least one record. records may be filled even
  // when false is returned.
  return parseCallHistoryList(response, records) && !records.empty();
}

bool PhoneBook::parseCallHistoryList(const ObexResponsePtr& response,
                                     CallHistoryRecordVector& records) {
  if (!response || response->responseCode != kSuccess) {
    return false;
  }
  // A success answer with no body parses as empty text.
  const std::string text = response->body ? bodyText(response) : std::string();
  VLT_LOG_PRIVATE(kLogTrace, "Dump of call history list: %s", text.c_str());
  std::vector<Json::Value> cards;
  const bool parsed = parser_.parseMultipleCards(text, cards);
  for (const Json::Value& card : cards) {
    auto record = boost::make_shared<CallHistoryRecord>();
    parser_.toCallHistoryRecord(card, *record);
    records.push_back(std::move(record));
  }
  return parsed;
}

// ---- one contact ---------------------------------------------------------------------------

boost::shared_ptr<Contact> PhoneBook::contactFrom(const ObexResponsePtr& response) {
  // Only the first card of the body is used, and fullJson keeps a copy of it beside the parsed
  // fields.
  if (!hasBody(response)) {
    return nullptr;
  }
  std::vector<Json::Value> cards;
  parser_.parseMultipleCards(bodyText(response), cards);
  if (cards.empty()) {
    return nullptr;
  }
  auto contact = boost::make_shared<Contact>();
  contact->fullJson = boost::make_shared<Json::Value>(cards.front());
  parser_.toContact(cards.front(), *contact);
  return contact;
}

boost::shared_ptr<Contact> PhoneBook::fetchOneContact(ObexResponseFuture& future, bool& answered) {
  const boost::shared_ptr<IObexClient> current = client();
  const ObexResponsePtr response = current ? current->tryGetTextObexResponse(future, 0) : nullptr;
  // answered is true for any success answer, even one whose body holds no card.
  // findContactByHandle uses it to tell a refusal from an empty answer.
  answered = response && response->responseCode == kSuccess;
  return contactFrom(response);
}

bool PhoneBook::verifyNameWithHeader(const std::wstring& headerName,
                                     const std::wstring& contactName) {
  // Names match when equal after normalising, or when the contact name is a rotation of the header
  // name. "John Doe" gives "johndoe" and "Doe, John" gives "doejohn"; four left rotations of
  // "johndoe" give "doejohn".
  const std::wstring header = normalisedName(headerName);
  std::wstring contact = normalisedName(contactName);
  if (header == contact) {
    return true;
  }
  // Different lengths cannot be rotations. An empty contact name could match only an empty header,
  // which the equality above already covered.
  if (header.size() != contact.size() || contact.empty()) {
    return false;
  }
  // Each turn moves the first character to the end, so all size() rotations are tried; the last is
  // the name itself.
  for (size_t turn = 0; turn < contact.size(); ++turn) {
    std::rotate(contact.begin(), contact.begin() + 1, contact.end());
    if (contact == header) {
      VLT_LOG_PRIVATE(kLogDebug,
                      "Contact %ls equals but not in the same order, probably a format change, "
                      "approving",
                      contactName.c_str());
      return true;
    }
  }
  return false;
}

boost::shared_ptr<Contact> PhoneBook::findContactByHandle(const std::string& handle) {
  ::tarnwell_log_fmt(kLogDebug, VLT_LOG_TAG, "Entering function %s() handle=%s",
                     VLT_FUNCTION_NAME(), handle.c_str());
  // No lookup is made without a PbapClient, as after resetObex.
  if (!pbap_) {
    return nullptr;
  }
  bool answered = false;
  // The owner card is pulled by name with no listing checks.
  if (handle == kOwnerCard) {
    ObexResponseFuture future = pbap_->requestVCardEntry(kOwnerCard, kEntrySelector);
    return fetchOneContact(future, answered);
  }

  using Method = ContactExtractionMethod;
  bool consistent = true;
  // The listing is refreshed unless the method is VCardEntry, and then only when the method is
  // Unknown or the listing is empty or stale. The listing is consistent when every row's handle
  // starts with its own index, which FilteredPhoneBook needs because it pulls by that index.
  if (extractionMethod_ != Method::VCardEntry &&
      (extractionMethod_ == Method::Unknown || headers_.empty() || headersStale())) {
    pullHeaders();
    for (size_t i = 0; i < headers_.size(); ++i) {
      if (!handleMatchesIndex(headers_[i]->handle, i)) {
        consistent = false;
        // A FilteredPhoneBook choice is dropped once the listing is found out of order.
        if (extractionMethod_ == Method::FilteredPhoneBook) {
          extractionMethod_ = Method::Unknown;
        }
        VLT_LOG(kLogDebug, "Headers are inconsitent since index=%d contains handle=%s",
                static_cast<int>(i), headers_[i]->handle.c_str());
        break;
      }
    }
  }

  // Finds the first row with this handle. When no row has it, index stays -1 and headerName keeps
  // its previous value.
  auto findRow = [&](int& index, std::wstring& headerName) {
    index = -1;
    for (size_t i = 0; i < headers_.size(); ++i) {
      if (headers_[i]->handle == handle) {
        index = static_cast<int>(i);
        headerName = headers_[i]->name;
        return;
      }
    }
  };
  int index = -1;
  std::wstring headerName;
  findRow(index, headerName);

  // A vCard without a name takes the listing's name for the same handle.
  auto giveHeaderName = [&](Contact& contact) {
    if (contact.name.empty()) {
      contact.name = headerName;
      VLT_LOG_PRIVATE(kLogDebug, "Got contact with no name, using header name, handle=%s name=%ls",
                      handle.c_str(), headerName.c_str());
    }
  };

  // Method one pulls a one-entry phone book at the row's index. The contact is accepted only if
  // its name agrees with the listing's. Otherwise the method becomes Unknown and the methods below
  // are tried.
  if ((extractionMethod_ == Method::Unknown || extractionMethod_ == Method::FilteredPhoneBook) &&
      index >= 0 && consistent) {
    ObexResponseFuture future =
        pbap_->requestPhoneBook("", static_cast<uint16_t>(index), 1, kEntrySelector);
    if (const boost::shared_ptr<Contact> contact = fetchOneContact(future, answered)) {
      giveHeaderName(*contact);
      if (verifyNameWithHeader(headerName, contact->name)) {
        extractionMethod_ = Method::FilteredPhoneBook;
        VLT_LOG_PRIVATE(kLogDebug, "Got contact from filtered phonebook, handle=%s, name=%ls",
                        handle.c_str(), contact->name.c_str());
        return contact;
      }
      VLT_LOG_PRIVATE(kLogDebug,
                      "Got wrong contact from filtered phonebook, handle=%s, name=%ls, "
                      "headerName=%ls",
                      handle.c_str(), contact->name.c_str(), headerName.c_str());
      extractionMethod_ = Method::Unknown;
    }
  }

  // Method two pulls the vCard by handle. On a non-iOS phone, an answer that is not success
  // refreshes the listing, and the method falls back to Unknown if the handle is still listed. On
  // iOS the answer is final, with or without a contact.
  if (extractionMethod_ == Method::Unknown || extractionMethod_ == Method::VCardEntry) {
    ObexResponseFuture future = pbap_->requestVCardEntry(handle, kEntrySelector);
    const boost::shared_ptr<Contact> contact = fetchOneContact(future, answered);
    if (!answered) {
      if (ios_) {
        return nullptr;
      }
      pullHeaders();
      findRow(index, headerName);
      if (index >= 0) {
        VLT_LOG(kLogDebug,
                "Couldn't get contact from vcard entry and handle still exists, falling back, "
                "handle=%s",
                handle.c_str());
        extractionMethod_ = Method::Unknown;
      }
    } else if (ios_) {
      return contact;
    } else if (contact) {
      giveHeaderName(*contact);
      // An empty header name accepts any contact. A mismatch can still pass provesTwoNames, which
      // keeps VCardEntry.
      if (headerName.empty() || verifyNameWithHeader(headerName, contact->name)) {
        extractionMethod_ = Method::VCardEntry;
        VLT_LOG_PRIVATE(kLogDebug, "Got contact from vcard entry, handle=%s, name=%ls",
                        handle.c_str(), contact->name.c_str());
        return contact;
      }
      VLT_LOG_PRIVATE(kLogDebug, "vcard name='%ls' doesn't match header name=%ls, handle=%s",
                      contact->name.c_str(), headerName.c_str(), handle.c_str());
      if (provesTwoNames(*contact, headerName)) {
        return contact;
      }
      extractionMethod_ = Method::Unknown;
    }
  }

  // Method three reads the full phone book at the row's index, which assumes the phone book lists
  // contacts in the listing's order. It needs the row to exist.
  if ((extractionMethod_ == Method::Unknown || extractionMethod_ == Method::FullPhoneBook) &&
      index >= 0) {
    // The full pull is made only when no contacts are cached or they are stale.
    if (contacts_.empty() || contactsStale()) {
      pullPhoneBook();
    }
    if (static_cast<size_t>(index) < contacts_.size()) {
      const boost::shared_ptr<Contact> contact = contacts_[static_cast<size_t>(index)];
      VLT_LOG_PRIVATE(kLogDebug, "Got contact from full phonebook, handle=%s, name=%ls",
                      handle.c_str(), contact->name.c_str());
      extractionMethod_ = Method::FullPhoneBook;
      // giveHeaderName changes the cached contact itself, so later lookups at the same index see
      // the name too.
      giveHeaderName(*contact);
      return contact;
    }
  }
  return nullptr;
}

bool PhoneBook::provesTwoNames(Contact& contact, const std::wstring& headerName) {
  // Searches the listing with each of the contact's numbers, used as stored in UTF-8. If some
  // match carries the listing's name and some match, possibly the same row, carries the vCard's
  // exact name, the contact is taken as known under both names. It is then renamed to the
  // listing's name and VCardEntry is kept.
  for (const auto& [number, label] : contact.numbers) {
    ContactEntryVector rows;
    pullListing("", kListingCount, number, PbapClient::kSearchNumber, rows);
    if (rows.empty()) {
      VLT_LOG_PRIVATE(kLogTrace,
                      "Contact not found in default pb for value %s, trying with explicit pb "
                      "directory",
                      number.c_str());
      pullListing(kExplicitPhoneBook, kListingCount, number, PbapClient::kSearchNumber, rows);
    }
    VLT_LOG_PRIVATE(kLogDebug, "%zu potential contacts with number=%s", rows.size(),
                    number.c_str());
    bool headerFound = false;
    bool suspectFound = false;
    for (const boost::shared_ptr<ContactEntry>& row : rows) {
      if (!headerFound && verifyNameWithHeader(headerName, row->name)) {
        headerFound = true;
        VLT_LOG_PRIVATE(kLogTrace, "contact with header name '%ls' found", row->name.c_str());
      }
      if (!suspectFound && row->name == contact.name) {
        suspectFound = true;
        VLT_LOG_PRIVATE(kLogTrace, "contact with suspect contact name '%ls' found",
                        row->name.c_str());
      }
    }
    if (headerFound && suspectFound) {
      contact.name = headerName;
      VLT_LOG_PRIVATE(kLogInfo, "contact %s had multiple names, adjusted for header name '%ls'",
                      contact.handle.c_str(), headerName.c_str());
      extractionMethod_ = ContactExtractionMethod::VCardEntry;
      return true;
    }
  }
  return false;
}

void PhoneBook::getContactByHandle(const std::string& handle, bool latest, bool cancelable,
                                   const ContactCallback& callback) {
  enqueue(
      [this, handle, callback] {
        // Runs on the worker when its turn comes. A missing contact is reported with requestError.
        if (!ready()) {
          callback(nullptr, noTarget());
          return;
        }
        const boost::shared_ptr<Contact> contact = findContactByHandle(handle);
        callback(contact, contact ? success() : requestError());
      },
      latest, cancelable);
}

// ---- lookups by name and number ------------------------------------------------------------

void PhoneBook::getContactByNumber(const std::wstring& number, bool latest, bool cancelable,
                                   const ContactVectorCallback& callback) {
  // Name and number lookups share getContactByProperty, with the same latest and cancelable
  // choices as handle lookups.
  enqueue([this, number,
           callback] { getContactByProperty(number, PbapClient::kSearchNumber, callback); },
          latest, cancelable);
}

void PhoneBook::getContactByName(const std::wstring& name, bool latest, bool cancelable,
                                 const ContactVectorCallback& callback) {
  enqueue([this, name, callback] { getContactByProperty(name, PbapClient::kSearchName, callback); },
          latest, cancelable);
}

void PhoneBook::getContactByProperty(const std::wstring& value, uint8_t property,
                                     const ContactVectorCallback& callback) {
  if (!ready()) {
    callback({}, noTarget());
    return;
  }
  const bool byNumber = property == PbapClient::kSearchNumber;
  const std::string utf8 = wideToUtf8(value);
  // A number lookup asks the listing for one row, and a name lookup for up to kListingCount. The
  // wide value is sent as UTF-8.
  const uint16_t count = byNumber ? 1 : kListingCount;
  ContactEntryVector rows;
  pullListing("", count, utf8, property, rows);
  if (rows.empty()) {
    VLT_LOG_PRIVATE(kLogTrace,
                    "Contact not found in default pb for value %ls, trying with explicit pb "
                    "directory",
                    value.c_str());
    pullListing(kExplicitPhoneBook, count, utf8, property, rows);
  }
  if (rows.empty()) {
    VLT_LOG(kLogWarning, "Contact not retrieved for value");
    VLT_LOG_PRIVATE(kLogWarning, "... Contact not retrieved for value %ls", value.c_str());
    callback({}, requestError());
    return;
  }
  VLT_LOG_PRIVATE(kLogDebug, "Contact listing for value %ls, prop=%d, count=%zu", value.c_str(),
                  static_cast<int>(property), rows.size());
  ContactVector found;
  auto resolve = [&](const ContactEntry& row) {
    if (const boost::shared_ptr<Contact> contact = findContactByHandle(row.handle)) {
      found.push_back(contact);
    }
  };
  // Each listed row is resolved to a full contact by handle, and rows that fail to resolve are
  // dropped.
  if (byNumber) {
    for (const boost::shared_ptr<ContactEntry>& row : rows) {
      resolve(*row);
    }
  } else {
    // By name, rows whose name equals the value exactly are resolved. A case-insensitive
    // comparison is tried only if none does.
    bool matched = false;
    for (const boost::shared_ptr<ContactEntry>& row : rows) {
      if (row->name == value) {
        matched = true;
        resolve(*row);
      } else {
        VLT_LOG_PRIVATE(kLogDebug, "Contact %ls didn't match value=%ls", row->name.c_str(),
                        value.c_str());
      }
    }
    if (!matched) {
      VLT_LOG(kLogWarning, "Exact contact name not found, trying to ignore case");
      const std::wstring lowered = lowerCase(value);
      for (const boost::shared_ptr<ContactEntry>& row : rows) {
        if (lowerCase(row->name) == lowered) {
          resolve(*row);
        }
      }
    }
  }
  // Rows were listed, but none resolved to a contact.
  if (found.empty()) {
    VLT_LOG(kLogWarning, "Contact retrieved for value, but failed parsing it");
    VLT_LOG_PRIVATE(kLogWarning, "... Contact retrieved for value %ls, but failed parsing it",
                    value.c_str());
    callback({}, requestError());
    return;
  }
  VLT_LOG_PRIVATE(kLogDebug, "%zu contacts matched for value %ls, first name: %ls", found.size(),
                  value.c_str(), found.front()->name.c_str());
  callback(found, success());
}

}  // namespace veltramonic
