#pragma once

// The PBAP client session with one phone: requests composed by PbapClient on an OBEX client,
// answers parsed by VCardParser. Every public operation posts to the session's worker
// ("PhoneBookIoThread") and returns; the host's requests wait in a queue of their own (newest
// first, see below), and each answers through its callback on the worker.
//
// The session learns, per connection, which way of fetching one contact yields the contact
// the listing names (ContactExtractionMethod), keeps the listing and the full phone book as
// caches with fixed lifetimes on a steady clock, and falls back from the current folder to the
// explicit objects (telecom/pb.vcf, ...) when the current folder yields nothing.
//
// Deliberate departures from the session as first written:
// - The full pull stops at the last offset a 16-bit ListStartOffset can carry instead of
//   wrapping to 0 and pulling the phone book again for ever.
// - The NewMissedCalls count is found wherever it stands among the answer's application
//   parameters, not only as the first one.
// - forceDisconnect runs on the caller's thread: the disconnecting flag is atomic and the
//   client pointer is guarded.
// - The client's disconnection signal reaches the worker through a weak reference and names
//   its client: a late signal of a client the session has already let go (or replaced) does
//   nothing, so it cannot drop a newer link.
// - A response with an empty body counts as one without a body (it holds no card).
//
// Kept as first written: cancelled requests never call back (their function objects are
// released at once, so whatever they hold is let go).

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/bt/common/session_mailbox.h"
#include "core/bt/obex/i_obex_client.h"
#include "core/bt/pbap/i_phone_book.h"
#include "core/bt/pbap/vcard_parser.h"
#include "core/common/io_worker.h"
#include "core/common/mac_address.h"

namespace veltramonic {

class PbapClient;

enum class ContactExtractionMethod : int32_t {
  Unknown = 0,
  VCardEntry = 1,         // the vCard object named by the handle
  FilteredPhoneBook = 2,  // the phone book from the header's index, one entry
  FullPhoneBook = 3,      // the header's index in the cached full phone book
};

class PhoneBook : public IPhoneBook {
 public:
  using ClientFactory = std::function<boost::shared_ptr<IObexClient>(const CMacAddress&)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr uint16_t kBatchSize = 300;
  static constexpr uint16_t kCallHistoryCount = 30;
  static constexpr uint16_t kListingCount = 65535;
  static constexpr uint32_t kEntrySelector = 0x07FFFFFF;
  static constexpr uint32_t kBatchSelector = 0x00200087;
  static constexpr uint32_t kCallHistorySelector = 0x10000087;
  static constexpr std::chrono::seconds kHeadersLifetime{60};
  static constexpr std::chrono::seconds kContactsLifetime{300};

  // The platform's OBEX client (the peer map decides the transport).
  PhoneBook();
  // `clock` empty: std::chrono::steady_clock.
  explicit PhoneBook(ClientFactory factory, Clock clock = {});
  ~PhoneBook() override;

  PhoneBook(const PhoneBook&) = delete;
  PhoneBook& operator=(const PhoneBook&) = delete;

  void connect(const BluetoothPeer& peer, const Completion& callback) override;
  void disconnect(const Completion& callback) override;
  void forceDisconnect(const Completion& callback) override;

  void ping(const ErrorCodeCallback& callback) override;
  void setPrefetchHeadersEnabled(bool enabled) override;
  void getHeaders(const ContactEntryVectorCallback& callback) override;
  void getMissedCallHistory(const CallHistoryRecordVectorCallback& callback) override;
  void getCombinedCallHistory(const CallHistoryRecordVectorCallback& callback) override;
  void getContactByHandle(const std::string& handle, bool latest, bool cancelable,
                          const ContactCallback& callback) override;
  void getContactByNumber(const std::wstring& number, bool latest, bool cancelable,
                          const ContactVectorCallback& callback) override;
  void getContactByName(const std::wstring& name, bool latest, bool cancelable,
                        const ContactVectorCallback& callback) override;
  void cancelPendingActions() override;
  void getContacts(const ContactVectorCallback& callback) override;

  // Takes effect at the next connect, and in the full pull's object name and the vCard-entry
  // shortcuts of a lookup by handle.
  virtual void setIos(bool ios);

  // Whether a contact's name names the same person as the listing's name: equal once both
  // are lower-cased and stripped of blanks and ",.-_", or the contact's name rotated (a name
  // written first-name-first against the same name last-name-first).
  static bool verifyNameWithHeader(const std::wstring& headerName, const std::wstring& contactName);

  // The method learned so far on this connection (read on the worker), for tests and logs.
  ContactExtractionMethod extractionMethod();

 protected:
  // For a wrapper of the session (AutoReconnector): the worker its jobs run on, and the
  // teardown after which none runs (a second call only releases what is left).
  IoWorker& ioWorker() { return worker_; }
  void teardown();

 private:
  using Mailbox = SessionMailbox<PhoneBook>;
  struct PendingRequest {
    std::function<void()> job;
    bool cancelable = false;
  };
  using TimePoint = std::chrono::steady_clock::time_point;

  void enqueue(std::function<void()> job, bool latest, bool cancelable);
  // A queued job that runs `pull` and answers what it left in `pulled`.
  template <class Rows>
  void enqueuePull(void (PhoneBook::*pull)(), Rows PhoneBook::*pulled,
                   const boost::function<void(Rows, boost::system::error_code)>& callback);
  void processLatestRequest();
  // Whether a job may talk to the phone: connected and not being disconnected.
  bool ready();

  void doConnect(const CMacAddress& address, const Completion& callback);
  void doDisconnect(const Completion& callback);
  void onLinkDropped(const IObexClient* link, const boost::system::error_code& error);
  void resetObex();

  boost::system::error_code verifyConnected();
  bool disconnectIfNotConnected();
  boost::system::error_code requestError();

  void pullHeaders();
  // The listing of `name` (empty: the current folder), searched when `value` is not empty.
  void pullListing(const std::string& name, uint16_t count, const std::string& value,
                   uint8_t property, ContactEntryVector& rows);
  void processHeaders();
  void pullPhoneBook();
  size_t appendContacts(const std::string& text);
  void callHistoryJob(const std::string& folder, const std::string& object,
                      const CallHistoryRecordVectorCallback& callback);
  bool pullCallHistory(const std::string& name, CallHistoryRecordVector& records,
                       ObexResponsePtr& response);
  bool parseCallHistoryList(const ObexResponsePtr& response, CallHistoryRecordVector& records);
  boost::shared_ptr<Contact> findContactByHandle(const std::string& handle);
  // The first card of a successful answer; `answered` tells whether the phone said success.
  boost::shared_ptr<Contact> fetchOneContact(ObexResponseFuture& future, bool& answered);
  boost::shared_ptr<Contact> contactFrom(const ObexResponsePtr& response);
  // Whether the phone lists one of the contact's numbers under both the header's name and the
  // card's: one person stored with two names. The contact then takes the header's name.
  bool provesTwoNames(Contact& contact, const std::wstring& headerName);
  void getContactByProperty(const std::wstring& value, uint8_t property,
                            const ContactVectorCallback& callback);

  boost::shared_ptr<IObexClient> client();
  bool headersStale() const;
  bool contactsStale() const;

  ClientFactory factory_;
  Clock clock_;
  VCardParser parser_;
  IoWorker worker_;
  std::shared_ptr<Mailbox> mailbox_;

  // Read by forceDisconnect and teardown on the caller's thread.
  mutable std::mutex clientMutex_;
  boost::shared_ptr<IObexClient> client_;
  std::shared_ptr<PbapClient> pbap_;
  std::vector<boost::signals2::scoped_connection> connections_;

  std::atomic<bool> disconnecting_{false};
  std::atomic<bool> tearingDown_{false};
  std::atomic<bool> ios_{false};
  std::atomic<bool> prefetchHeadersEnabled_{true};

  std::mutex queueMutex_;
  std::vector<PendingRequest> pendingRequests_;

  // Worker state.
  ContactExtractionMethod extractionMethod_ = ContactExtractionMethod::Unknown;
  ContactEntryVector headers_;
  TimePoint headersPulledAt_{};
  ContactVector contacts_;
  TimePoint contactsPulledAt_{};
  bool processingHeaders_ = false;

  // Set by the destructor once the session is torn down. A job that hands control to the host
  // (a completion, a signal) keeps its own reference and, once this is set, touches nothing of
  // the session: the host let go of it in there, on the session's own thread.
  const std::shared_ptr<std::atomic<bool>> destroyed_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace veltramonic
