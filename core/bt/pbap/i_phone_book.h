#pragma once

// What the host asks of a phone book session: the listing (whose rows are called headers),
// all contacts, one contact by handle, contacts by name or number, call history and a
// liveness ping. Every operation answers through its callback, on the session's thread.

#include <boost/function.hpp>
#include <boost/system/error_code.hpp>
#include <string>

#include "core/bt/common/bluetooth_service.h"
#include "core/bt/pbap/contact.h"

namespace veltramonic {

class IPhoneBook : public IBluetoothService {
 public:
  using ErrorCodeCallback = boost::function<void(boost::system::error_code)>;

  ~IPhoneBook() override = default;

  virtual void ping(const ErrorCodeCallback& callback) = 0;
  virtual void setPrefetchHeadersEnabled(bool enabled) = 0;
  virtual void getHeaders(const ContactEntryVectorCallback& callback) = 0;
  virtual void getMissedCallHistory(const CallHistoryRecordVectorCallback& callback) = 0;
  virtual void getCombinedCallHistory(const CallHistoryRecordVectorCallback& callback) = 0;
  // `latest` puts the request before everything queued, else behind it; `cancelable` lets
  // cancelPendingActions drop it while it waits.
  virtual void getContactByHandle(const std::string& handle, bool latest, bool cancelable,
                                  const ContactCallback& callback) = 0;
  virtual void getContactByNumber(const std::wstring& number, bool latest, bool cancelable,
                                  const ContactVectorCallback& callback) = 0;
  virtual void getContactByName(const std::wstring& name, bool latest, bool cancelable,
                                const ContactVectorCallback& callback) = 0;
  // Drops the queued cancelable requests; their callbacks are never called.
  virtual void cancelPendingActions() = 0;
  virtual void getContacts(const ContactVectorCallback& callback) = 0;
};

}  // namespace veltramonic
