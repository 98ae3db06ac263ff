/*
 * Builds a phone book and call history that depend only on a PhoneBookShape, and serves them under
 * a mutex. Draw wraps a 64-bit Mersenne Twister and is the only source of randomness, so generate
 * must consume draws in a fixed order. That order is the name-pair shuffle, then each contact's
 * numbers, organisation and photo, then each call's time and caller. Reordering, adding or
 * removing a draw changes every later value for the same seed. After generation the people stay
 * fixed, while calls and the new-missed count change through addMissedCall and
 * clearNewMissedCalls.
 */
#include "tools/phone/pbap/phone_book.h"

#include <algorithm>
#include <ctime>
#include <random>

namespace veltramonic::phone::pbap {
namespace {

// std::mt19937_64's output is fixed by the standard (its distributions are not), so the same
// seed gives the same phone book with every library.
class Draw {
 public:
  explicit Draw(std::uint32_t seed) : engine_(seed) {}
  // Takes the raw engine output modulo bound instead of using a distribution, so results match
  // across libraries; bound must be nonzero. For example, bound 3 maps every output to 0, 1 or 2.
  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(engine_() % bound); }
  template <class T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }

 private:
  std::mt19937_64 engine_;
};

// Upper-case first letters outside ASCII on purpose: a case-insensitive search must fold them.
const char* const kGivenNames[] = {
    "Ada",   "Björn", "Chloé", "Dmitri", "Émile", "Fatima", "Grace",   "Hiro",  "Inès", "Jonas",
    "Keiko", "Luca",  "Łucja", "Maya",   "Nour",  "Øyvind", "Ярослав", "Σοφία", "李",   "Zoë"};
const char* const kFamilyNames[] = {"Okafor",  "Lindqvist", "Moreau", "Ivanova", "Tanaka",
                                    "García",  "Novak",     "Haddad", "Schmidt", "Rossi",
                                    "Özdemir", "Śliwa",     "Nguyễn", "O'Brien", "Петрова",
                                    "Åberg",   "Müller",    "Quinn",  "Sato",    "Young"};
const char* const kOrganisations[] = {"Acme Corp",      "Nordlys AS", "Café Müller",
                                      "Tanaka Trading", "Globex",     "Städtische Werke"};
const char* const kNumberTypes[] = {"CELL", "HOME", "WORK"};

// 2026-01-05 08:00:00 UTC, the phone's clock when it starts.
constexpr std::int64_t kClock = 1767600000;
// Thirty days in seconds; generated calls fall in the span that ends at kClock.
constexpr std::int64_t kHistorySpan = 30 * 86400;

// Digits "1555" + kind digit + six digits of the person: unique per person and kind. Written in
// one of three ways, as phones keep what the user typed.
std::string numberOf(std::size_t person, std::size_t kind, std::size_t style) {
  // For kind 1 (HOME) and person 123, d is "2000123", written as "+15552000123", "+1 (555)
  // 200-0123" or "555-200 0123".
  char digits[16];
  std::snprintf(digits, sizeof digits, "%zu%06zu", kind + 1, person % 1000000);
  const std::string d = digits;  // 7 digits
  switch (style % 3) {
    case 0:
      return "+1555" + d;
    case 1:
      return "+1 (555) " + d.substr(0, 3) + "-" + d.substr(3);
    default:
      return "555-" + d.substr(0, 3) + " " + d.substr(3);
  }
}

std::vector<std::uint8_t> photoOf(Draw& draw) {
  std::vector<std::uint8_t> bytes = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
  // The bytes are a fixed prefix, then 120 to 519 drawn bytes, then two fixed closing bytes, so
  // both the photo's length and its contents depend on the seed.
  const std::size_t size = 120 + draw.below(400);
  for (std::size_t i = 0; i < size; ++i) {
    bytes.push_back(static_cast<std::uint8_t>(draw.below(256)));
  }
  bytes.push_back(0xFF);
  bytes.push_back(0xD9);
  return bytes;
}

}  // namespace

std::string Person::displayName() const {
  // With only one name, that name is returned without a space; with both empty, the result is
  // empty, as for the nameless contacts.
  if (given.empty() || family.empty()) {
    return given + family;
  }
  return given + " " + family;
}

const char* bookFolderName(BookFolder folder) {
  switch (folder) {
    case BookFolder::kPb:
      return "pb";
    case BookFolder::kIch:
      return "ich";
    case BookFolder::kOch:
      return "och";
    case BookFolder::kMch:
      return "mch";
    case BookFolder::kCch:
      return "cch";
  }
  return "?";
}

std::optional<BookFolder> bookFolderFromName(const std::string& name) {
  // Matches exactly and case-sensitively against bookFolderName, so "PB" or "pb.vcf" gives
  // nullopt.
  for (const BookFolder folder :
       {BookFolder::kPb, BookFolder::kIch, BookFolder::kOch, BookFolder::kMch, BookFolder::kCch}) {
    if (name == bookFolderName(folder)) {
      return folder;
    }
  }
  return std::nullopt;
}

const char* callKindWord(CallKind kind) {
  switch (kind) {
    case CallKind::kReceived:
      return "RECEIVED";
    case CallKind::kDialed:
      return "DIALED";
    case CallKind::kMissed:
      return "MISSED";
  }
  return "?";
}

std::string callTimeText(std::int64_t time) {
  const std::time_t seconds = static_cast<std::time_t>(time);
  std::tm parts{};
  // The time is formatted as UTC through gmtime_r and written without a zone suffix.
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &parts);
  return text;
}

std::string digitsOf(const std::string& number) {
  std::string digits;
  for (const char c : number) {
    if (c >= '0' && c <= '9') {
      digits += c;
    }
  }
  return digits;
}

bool sameLine(const std::string& a, const std::string& b) {
  // "+1 (555) 200-0123" and "555-200 0123" give "15552000123" and "5552000123"; the ten digits end
  // the eleven, so they match. A shorter side of under seven digits never matches, so two numbers
  // without digits are not the same line.
  const std::string x = digitsOf(a);
  const std::string y = digitsOf(b);
  const std::string& shorter = x.size() < y.size() ? x : y;
  const std::string& longer = x.size() < y.size() ? y : x;
  return shorter.size() >= 7 &&
         longer.compare(longer.size() - shorter.size(), shorter.size(), shorter) == 0;
}

PhoneBook::PhoneBook(const PhoneBook& other) {
  // Copies under the source's lock; the new book gets a fresh mutex, because std::mutex cannot be
  // copied.
  std::lock_guard<std::mutex> lock(other.mutex_);
  people_ = other.people_;
  calls_ = other.calls_;
  newMissedCalls_ = other.newMissedCalls_;
  clock_ = other.clock_;
}

PhoneBook PhoneBook::generate(const PhoneBookShape& shape) {
  Draw draw(shape.seed);
  PhoneBook book;
  book.clock_ = kClock;

  Person owner;
  owner.given = "Sam";
  owner.family = "Taylor";
  owner.numbers.push_back({shape.ownNumber, "CELL"});
  owner.email = "sam.taylor@example.org";
  // The owner sits at index 0, so contact handle h is stored at people_[h].
  book.people_.push_back(owner);

  // Every pair of names once, in an order drawn from the seed.
  constexpr std::size_t kGiven = sizeof kGivenNames / sizeof kGivenNames[0];
  constexpr std::size_t kFamily = sizeof kFamilyNames / sizeof kFamilyNames[0];
  std::vector<std::size_t> pairs(kGiven * kFamily);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    pairs[i] = i;
  }
  // A Fisher–Yates shuffle: each step swaps position i-1 with a drawn index below i.
  for (std::size_t i = pairs.size(); i > 1; --i) {
    std::swap(pairs[i - 1], pairs[draw.below(i)]);
  }
  for (std::size_t handle = 1; handle <= shape.contacts; ++handle) {
    const std::size_t index = handle - 1;
    Person person;
    // Every 97th handle leaves both names empty but still uses up its pair slot. The others take
    // the shuffled pair at index % 400 (20 by 20 names); index 400 reuses the first pair with " 2"
    // added to the family name, and index 800 adds " 3".
    if (handle % 97 != 0) {
      const std::size_t pair = pairs[index % pairs.size()];
      person.given = kGivenNames[pair / kFamily];
      person.family = kFamilyNames[pair % kFamily];
      if (index >= pairs.size()) {
        person.family += " " + std::to_string(index / pairs.size() + 1);
      }
    }
    // One to three numbers, starting at a drawn kind and wrapping, so no kind repeats within a
    // person: count 2 from first 2 gives WORK, then CELL.
    const std::size_t count = 1 + draw.below(3);
    const std::size_t first = draw.below(3);
    for (std::size_t n = 0; n < count; ++n) {
      const std::size_t kind = (first + n) % 3;
      person.numbers.push_back({numberOf(handle, kind, draw.below(3)), kNumberTypes[kind]});
    }
    // E-mail, organisation and photo depend on the handle; only organisation and photo consume
    // draws, and only for the handles that get them.
    if (handle % 2 == 0) {
      person.email = "c" + std::to_string(handle) + "@example.org";
    }
    if (handle % 3 == 0) {
      person.organisation = draw.pick(kOrganisations);
    }
    if (handle % 7 == 0) {
      person.photo = photoOf(draw);
    }
    book.people_.push_back(person);
  }
  // The last contact keeps its numbers and lists under its former display name, while its card
  // becomes "Mum". The contact before it is overwritten with a copy that has no listedName.
  // Requiring two contacts keeps the owner at index 0 out of this.
  if (shape.twoNames && shape.contacts >= 2) {
    Person& real = book.people_[shape.contacts];
    Person& alias = book.people_[shape.contacts - 1];
    real.listedName = real.displayName();
    real.given = "Mum";
    real.family.clear();
    alias = real;
    alias.listedName.reset();
  }

  // Calls at distinct seconds: a drawn minute of the span plus the call's own index.
  const std::size_t total = 3 * shape.callsPerFolder;
  for (std::size_t i = 0; i < total; ++i) {
    CallRecord call;
    // Kinds cycle received, dialed, missed by index, which gives exactly callsPerFolder calls of
    // each kind.
    call.kind = static_cast<CallKind>(i % 3);
    call.time =
        kClock - kHistorySpan +
        static_cast<std::int64_t>(draw.below(static_cast<std::size_t>(kHistorySpan / 60))) * 60 +
        static_cast<std::int64_t>(i % 60);
    // With no contacts every caller is unknown, and below(4) is not drawn. Otherwise, a draw of 0
    // out of 0 to 3 picks an unknown number between +15559000000 and +15559999999.
    if (shape.contacts == 0 || draw.below(4) == 0) {
      char unknown[32];
      std::snprintf(unknown, sizeof unknown, "+1555%07zu", 9000000 + draw.below(1000000));
      call.number = unknown;
    } else {
      // A known caller is a random contact (handles 1 to contacts, never the owner) and one of
      // that contact's numbers; the name is copied as it stands after the twoNames change.
      const Person& caller = book.people_[1 + draw.below(shape.contacts)];
      call.number = caller.numbers[draw.below(caller.numbers.size())].number;
      call.given = caller.given;
      call.family = caller.family;
    }
    book.calls_.push_back(call);
  }
  // A stable sort by time puts calls_ in the order they happened.
  std::stable_sort(book.calls_.begin(), book.calls_.end(),
                   [](const CallRecord& a, const CallRecord& b) { return a.time < b.time; });
  // The count starts at 3, or at callsPerFolder when that is smaller, so 0 calls per folder gives
  // 0.
  book.newMissedCalls_ = static_cast<unsigned>(std::min<std::size_t>(3, shape.callsPerFolder));
  return book;
}

std::vector<CallRecord> PhoneBook::calls(BookFolder folder) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<CallRecord> selected;
  // Walks calls_ from the end so the result is newest first.
  for (auto call = calls_.rbegin(); call != calls_.rend(); ++call) {
    const bool wanted = folder == BookFolder::kCch ||
                        (folder == BookFolder::kIch && call->kind == CallKind::kReceived) ||
                        (folder == BookFolder::kOch && call->kind == CallKind::kDialed) ||
                        (folder == BookFolder::kMch && call->kind == CallKind::kMissed);
    if (wanted) {
      selected.push_back(*call);
    }
  }
  return selected;
}

unsigned PhoneBook::newMissedCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return newMissedCalls_;
}

unsigned PhoneBook::addMissedCall(const std::string& number) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The clock advances before the call is stamped, so each added call is 60 s after the previous
  // one; the first is at kClock + 60.
  clock_ += 60;
  CallRecord call;
  call.kind = CallKind::kMissed;
  call.number = number;
  call.time = clock_;
  // Skips the owner at index 0 and stops once a name has been filled in. A match on a nameless
  // person leaves the names empty, so the scan goes on to later people.
  for (std::size_t i = 1; i < people_.size() && call.given.empty() && call.family.empty(); ++i) {
    for (const auto& known : people_[i].numbers) {
      if (sameLine(known.number, number)) {
        call.given = people_[i].given;
        call.family = people_[i].family;
        break;
      }
    }
  }
  calls_.push_back(call);
  // The count is one byte on the wire.
  newMissedCalls_ = std::min(newMissedCalls_ + 1, 255u);
  return newMissedCalls_;
}

void PhoneBook::clearNewMissedCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  newMissedCalls_ = 0;
}

}  // namespace veltramonic::phone::pbap
