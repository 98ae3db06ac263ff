/*
 * Checks the default state of Contact, ContactEntry and CallHistoryRecord, the rule by which a
 * Contact counts as valid, and what a copy of a Contact shares with its source. The copy test
 * shows that fullJson is a shared pointer, so both contacts see one document, while name, numbers
 * and version are copied by value.
 */
#include "core/bt/pbap/contact.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <boost/make_shared.hpp>

namespace veltramonic {
namespace {

TEST(Contact, StartsEmptyWithVersionMinusOneAndNoDocument) {
  const Contact contact;
  EXPECT_TRUE(contact.name.empty());
  EXPECT_TRUE(contact.numbers.empty());
  EXPECT_TRUE(contact.imageData.empty());
  EXPECT_TRUE(contact.imageType.empty() && contact.imageUrl.empty() && contact.org.empty());
  EXPECT_TRUE(contact.mainNumber.empty() && contact.handle.empty());
  EXPECT_EQ(contact.version, -1);
  EXPECT_FALSE(contact.fullJson);
}

// Image, organisation and main number set together still leave a contact invalid; each of name,
// handle or a single number is enough on its own.
TEST(Contact, IsValidCountsOnlyNameHandleAndNumbers) {
  EXPECT_FALSE(Contact().isValid());

  Contact imageOnly;
  imageOnly.imageData = {1, 2, 3};
  imageOnly.imageType = "JPEG";
  imageOnly.org = L"Acme";
  imageOnly.mainNumber = "555";
  EXPECT_FALSE(imageOnly.isValid());

  Contact named;
  named.name = L"Ann";
  EXPECT_TRUE(named.isValid());
  Contact handled;
  handled.handle = "1.vcf";
  EXPECT_TRUE(handled.isValid());
  Contact numbered;
  numbered.numbers["555"] = L"CELL";
  EXPECT_TRUE(numbered.isValid());
}

// Copying a Contact copies the fullJson shared pointer and not the document, so an edit made
// through the copy shows in the original, while edits to the copied map and string do not.
TEST(Contact, CopySharesTheDocumentAndCopiesTheRest) {
  Contact original;
  original.name = L"Ann";
  original.numbers["555"] = L"CELL";
  original.version = 7;
  original.fullJson = boost::make_shared<Json::Value>(Json::objectValue);
  (*original.fullJson)["FN"] = "Ann";

  Contact copy(original);
  copy.name = L"Bob";
  copy.numbers["556"] = L"HOME";
  (*copy.fullJson)["FN"] = "Bob";

  EXPECT_EQ(original.name, L"Ann");
  EXPECT_EQ(original.numbers.size(), 1u);
  EXPECT_EQ(copy.version, 7);
  EXPECT_EQ(copy.fullJson.get(), original.fullJson.get());
  // The "FN" value written through the copy is read back from the original, which proves that the
  // two contacts hold one document.
  EXPECT_EQ((*original.fullJson)["FN"].asString(), "Bob");
}

TEST(ContactEntry, StartsEmptyWithVersionMinusOne) {
  const ContactEntry entry;
  EXPECT_TRUE(entry.handle.empty());
  EXPECT_TRUE(entry.name.empty());
  EXPECT_EQ(entry.version, -1);
}

TEST(CallHistoryRecord, StartsAllZeros) {
  const CallHistoryRecord record;
  EXPECT_EQ(record.type, CallHistoryRecord::Unknown);
  EXPECT_EQ(record.type, 0);
  const CallHistoryRecord::Timestamp& t = record.timestamp;
  // Summing the six timestamp fields checks all of them in one assertion.
  EXPECT_EQ(t.sec + t.min + t.hour + t.day + t.month + t.year, 0u);
  EXPECT_TRUE(record.name.empty() && record.numbers.empty());
}

}  // namespace
}  // namespace veltramonic
