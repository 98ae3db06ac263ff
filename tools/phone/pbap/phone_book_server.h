#pragma once

// The phone's PBAP server (phone book access, PBAP 1.2 over OBEX): one PhoneBookServer holds
// the phone book for every link; each OBEX link gets a PbapSession (its Connection Id, current
// folder and, in the explicit-only profile, the objects it has asked for).
//
// Folders: the root holds telecom, telecom holds pb (the phone book, 0.vcf the owner card)
// and the call histories ich (received), och (dialed), mch (missed) and cch (all, combined).
// SETPATH with an empty name goes to the root, the backup flag one level up, a name one level
// down; an unknown folder is Not Found and leaves the path as it was.
//
// Requests (after CONNECT with the PBAP target; the answer carries Who and a Connection Id):
// - x-bt/phonebook: the object named (absolute, "telecom/pb.vcf"; relative to the current folder
//   "pb.vcf"; an empty name is the current folder's own object). ListStartOffset and
//   MaxListCount (default 0 and 65535) pick cards in pull order; MaxListCount 0 answers only
//   PhonebookSize. Format 0 (the default) writes vCard 2.1, 1 vCard 3.0; PropertySelector picks
//   properties (see vcard_writer.h). A window past the end answers success with an empty body.
// - x-bt/vcard-listing: the folder named the same way ("telecom/pb.vcf" and "telecom/pb" both
//   name the phone book). SearchProperty 0 (name, the default) matches rows whose name contains
//   SearchValue ignoring case (Latin, Greek and Cyrillic letters folded); 1 (number) rows with a
//   number whose digits contain the value's digits, or the reverse. Order 1 or 2 sorts by name;
//   then ListStartOffset and MaxListCount apply, 0 answering PhonebookSize (the rows that match).
// - x-bt/vcard: one card by handle ("5.vcf" in the current folder, or "telecom/pb/5.vcf").
// Call-history pulls and listings (mch and cch) answer NewMissedCalls; ResetNewMissedCalls 1
// sets the count to 0 once answered. Handles: k.vcf is the phone book's k-th entry in creation
// order; in a call history 1.vcf is the newest call. Missed calls added while a client reads
// renumber the call histories, as on a phone.
//
// Profiles:
// - listingByName (`--profile pbap-ios`): the phone book's listing comes in name order (owner
//   card first), while pulls keep creation order. So a listing row's index is not its pull
//   offset: ListStartOffset k of a pull gives handle k.vcf, whatever row k of the listing holds.
// - explicitOnly (`--profile pbap-explicit-only`): an empty name finds the current folder empty
//   (a listing without rows, a pull without cards, PhonebookSize 0) until this link has asked
//   for the folder's object by name ("telecom/pb.vcf", "telecom/mch.vcf"); from then on that
//   folder serves normally on this link. Single cards by handle are always served.
// - missedCallsLast (`--profile pbap-missed-last`): call-history answers put the database
//   identifier and the folder version counters before NewMissedCalls, so a client must walk
//   the parameters for tag 9 rather than read the first.
// - noEntries (`--profile pbap-no-entries`): single cards by handle are refused (Not Implemented)
//   except the owner card 0.vcf, as on phones that serve only whole objects; a client must find
//   a contact in the pulled phone book instead.
// (`--profile pbap-two-names` shapes the data, not the server: see phone_book.h.)
//
// Control channel: "missed-call NUMBER" (escaped as any control value: "+1%20555...") adds a missed
// call (answered with the new count and the call's handle); "missed-calls-seen" sets the count of
// new missed calls to 0. Every request is reported as a "request service=pbap ..." line.

#include <cstdint>
#include <memory>
#include <string>

#include "tools/phone/control_channel.h"
#include "tools/phone/obex_exchange.h"
#include "tools/phone/pbap/phone_book.h"

namespace veltramonic::phone::pbap {

struct PhoneBookServerProfile {
  bool listingByName = false;
  bool explicitOnly = false;
  bool missedCallsLast = false;
  bool noEntries = false;
};

// The request a session resolved: which folder, and whether the client named it.
struct FolderRequest {
  BookFolder folder = BookFolder::kPb;
  bool empty = false;  // the explicit-only profile's empty current folder
};

class PhoneBookServer {
 public:
  PhoneBookServer(PhoneBook book, PhoneBookServerProfile profile, ControlOutput& output);

  std::unique_ptr<ObexSession> openSession(std::uint64_t linkId);
  const PhoneBookServerProfile& profile() const { return profile_; }
  ControlOutput& output() { return output_; }

  // Control commands "missed-call NUMBER" and "missed-calls-seen"; the answer line.
  ControlLine onControl(const ControlCommand& command);

  ObexResponse pullPhoneBook(const FolderRequest& where, const std::vector<std::uint8_t>& raw);
  ObexResponse pullListing(const FolderRequest& where, const std::vector<std::uint8_t>& raw);
  ObexResponse pullEntry(BookFolder folder, const std::string& handle,
                         const std::vector<std::uint8_t>& raw);

 private:
  PhoneBook book_;
  PhoneBookServerProfile profile_;
  ControlOutput& output_;
};

}  // namespace veltramonic::phone::pbap
