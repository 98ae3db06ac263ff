#pragma once

// The contact model: the records that the phone book session hands to the host and that the
// vCard parser fills. Records travel as shared pointers, alone and in vectors.

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Json {
class Value;
}

namespace veltramonic {

// Phone number (cleaned) to its label ("CELL", "HOME", ... or "PHONE"), in byte-wise order.
typedef std::map<std::string, std::wstring> ContactNumbers;

// One phone book entry, built from one vCard.
class Contact {
 public:
  Contact();
  // Copies every field; the card document is shared, not copied.
  Contact(const Contact& other);
  ~Contact();

  // True when the contact has a name, a handle or a number; nothing else counts.
  bool isValid() const;

  std::wstring name;
  ContactNumbers numbers;
  std::vector<uint8_t> imageData;
  std::string imageType;
  std::wstring imageUrl;
  std::wstring org;
  std::string mainNumber;  // the host's: no operation of the library fills it
  std::string handle;      // the card's UID followed by ".vcf"
  int32_t version;
  // The whole card as parsed; opaque to the host, empty when not built from a card.
  boost::shared_ptr<Json::Value> fullJson;
};

// One row of the phone book listing.
class ContactEntry {
 public:
  // Inline: test programs that make entries link no part of the library.
  ContactEntry() : version(-1) {}

  std::string handle;
  std::wstring name;
  int32_t version;
};

// One entry of a call-history object.
class CallHistoryRecord {
 public:
  enum CallType : int32_t { Unknown = 0, Missed = 1, Received = 2, Dialed = 3 };

  // The time of the call as the phone wrote it, with no time-zone conversion; all zeros when
  // the phone gave no usable time.
  struct Timestamp {
    Timestamp();
    uint32_t sec;
    uint32_t min;
    uint32_t hour;
    uint32_t day;
    uint32_t month;
    uint32_t year;
  };

  CallHistoryRecord();

  std::wstring name;
  ContactNumbers numbers;
  CallType type;
  Timestamp timestamp;
};

// What the host's ContactChangedCallback reports about an entry. No producer inside the
// library: the values are the host's to give meaning to.
enum class ContactChange : uint32_t { Added = 0, Updated = 1, Removed = 2 };

typedef std::vector<boost::shared_ptr<Contact> > ContactVector;
typedef std::vector<boost::shared_ptr<ContactEntry> > ContactEntryVector;
typedef std::vector<boost::shared_ptr<CallHistoryRecord> > CallHistoryRecordVector;

typedef boost::function<void(boost::shared_ptr<Contact>, boost::system::error_code)>
    ContactCallback;
typedef boost::function<void(boost::shared_ptr<ContactEntry>, ContactChange)>
    ContactChangedCallback;
typedef boost::function<void(ContactVector, boost::system::error_code)> ContactVectorCallback;
typedef boost::function<void(ContactEntryVector, boost::system::error_code)>
    ContactEntryVectorCallback;
typedef boost::function<void(CallHistoryRecordVector, int, boost::system::error_code)>
    CallHistoryRecordVectorCallback;

}  // namespace veltramonic
