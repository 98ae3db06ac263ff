#pragma once

// The PBAP requests of a phone book session, composed on its OBEX client toward the phone's
// phone book server. Each returns the future of the request; the session resolves it.

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "core/bt/obex/i_obex_client.h"

namespace veltramonic {

class PbapClient {
 public:
  // What a listing search matches (the PBAP SearchProperty values).
  enum SearchProperty : uint8_t { kSearchName = 0, kSearchNumber = 1, kSearchSound = 2 };

  // Points the client at the phone's PBAP server class.
  explicit PbapClient(boost::shared_ptr<IObexClient> client);

  // CONNECT with the PBAP target in front of `headers`.
  ObexResponseFuture connect(const ObexHeaderList& headers = {});
  // A phone book object (a run of vCards 3.0): `name` empty for the current folder.
  ObexResponseFuture requestPhoneBook(const std::string& name, uint16_t listStartOffset,
                                      uint16_t maxListCount, uint32_t propertySelector);
  // One vCard 3.0 object named by its handle.
  ObexResponseFuture requestVCardEntry(const std::string& name, uint32_t propertySelector);
  // The XML listing; the search parameters go only with a non-empty `searchValue`.
  ObexResponseFuture requestVCardListing(const std::string& name, uint16_t listStartOffset,
                                         uint16_t maxListCount, const std::string& searchValue,
                                         uint8_t searchProperty);

  IObexClient& client() { return *client_; }

  // The NewMissedCalls count among the raw application parameters of an answer: every triple
  // is walked (a phone may put the phone book size or a version counter first). Empty when
  // the parameter is absent or a triple runs past the end.
  static std::optional<uint8_t> newMissedCalls(const std::vector<uint8_t>& parameters);

 private:
  boost::shared_ptr<IObexClient> client_;
};

}  // namespace veltramonic
