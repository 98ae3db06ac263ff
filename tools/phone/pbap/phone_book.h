#pragma once

// The phone's contacts and call history, generated from a seed so that every run with the same
// seed and sizes holds the same people, numbers, handles and calls (a test can compute what to
// expect, and a failure can be replayed).
//
// The phone book: the owner card (handle 0.vcf) and `contacts` people (handles 1.vcf ..), in
// creation order. Names mix ASCII and non-ASCII (Björn, Émile, Ярослав, Σοφία, 李 ...) and are
// unique within a book (past the first few hundred a number is added to the family name); every
// 97th person (handles 97, 194, ...) has no name at all, only numbers. Each has one to three
// numbers (CELL, HOME, WORK), every number unique to its person; every second an e-mail, every
// third an organisation, every seventh a JPEG photo. The card's UID is its handle without
// ".vcf", so a pulled card names its listing row.
//
// Call history: `callsPerFolder` received, dialed and missed calls each, at distinct times over
// the 30 days before the phone's clock (2026-01-05 08:00:00); about one in four from a number
// the phone book does not know. New missed calls start at min(3, missed calls).

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace veltramonic::phone::pbap {

struct PhoneNumber {
  std::string number;  // as the phone shows it, e.g. "+1 (555) 100-0123"
  std::string type;    // CELL, HOME or WORK
};

struct Person {
  std::string given;  // UTF-8; both names empty: a person known by number only
  std::string family;
  std::vector<PhoneNumber> numbers;
  std::string email;
  std::string organisation;
  std::vector<std::uint8_t> photo;  // JPEG bytes, or none
  // The name the listing shows when it differs from the card's (one person saved twice).
  std::optional<std::string> listedName;

  std::string displayName() const;
  std::string nameInListing() const { return listedName.value_or(displayName()); }
};

enum class CallKind { kReceived, kDialed, kMissed };

struct CallRecord {
  CallKind kind = CallKind::kReceived;
  std::string number;
  std::string given;  // the caller as the phone book knows them; empty when unknown
  std::string family;
  std::int64_t time = 0;  // seconds since the epoch, written as local time without a zone
};

// The folders with objects: the phone book and the four call histories.
enum class BookFolder { kPb, kIch, kOch, kMch, kCch };

const char* bookFolderName(BookFolder folder);
std::optional<BookFolder> bookFolderFromName(const std::string& name);
const char* callKindWord(CallKind kind);  // RECEIVED, DIALED, MISSED

struct PhoneBookShape {
  std::uint32_t seed = 1;
  std::size_t contacts = 40;
  std::size_t callsPerFolder = 20;
  std::string ownNumber = "+15550100000";
  // One person under two names: the last person's card reads "Mum" while the listing shows
  // their real name, and the person before them is a second entry "Mum" with the same numbers.
  bool twoNames = false;
};

// The generated data; thread-safe (the server's links and the control channel share it).
class PhoneBook {
 public:
  static PhoneBook generate(const PhoneBookShape& shape);

  PhoneBook() = default;
  PhoneBook(const PhoneBook& other);

  // The owner card first, then the people in handle order (index = handle number). Fixed once
  // generated, so read without the lock.
  const std::vector<Person>& people() const { return people_; }
  // Newest first; kCch is every call.
  std::vector<CallRecord> calls(BookFolder folder) const;
  unsigned newMissedCalls() const;

  // A missed call from `number` now (the clock moves on a minute); the caller's name comes
  // from the phone book when it knows the number. Returns the new count of new missed calls.
  unsigned addMissedCall(const std::string& number);
  void clearNewMissedCalls();

 private:
  mutable std::mutex mutex_;
  std::vector<Person> people_;
  std::vector<CallRecord> calls_;  // in the order they happened
  unsigned newMissedCalls_ = 0;
  std::int64_t clock_ = 0;
};

// "YYYYMMDDTHHMMSS", the form X-IRMC-CALL-DATETIME carries.
std::string callTimeText(std::int64_t time);
// The digits of a number, for comparing numbers written differently.
std::string digitsOf(const std::string& number);
// Whether two numbers name the same line: the shorter's digits (at least seven) end the
// longer's, so a number with and without its country code match.
bool sameLine(const std::string& a, const std::string& b);

}  // namespace veltramonic::phone::pbap
