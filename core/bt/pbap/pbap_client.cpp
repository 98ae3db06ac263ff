/*
 * Builds the PBAP requests of a session on its OBEX client. The constructor points the client at
 * the phone book server class, and connect puts the PBAP target header in front of any extra
 * headers. Each pull is a GET whose headers are a type header followed by one application
 * parameters header. The phone book and vCard pulls always ask for vCard 3.0 with a property
 * selector. The listing pull carries an offset and a count, plus a search value and property only
 * when the value is non-empty. newMissedCalls reads a count out of an answer's raw application
 * parameters.
 */
#include "core/bt/pbap/pbap_client.h"

#include <boost/make_shared.hpp>

#include "core/bt/obex/obex_constants.h"
#include "core/bt/obex/obex_profile_parameters.h"

namespace veltramonic {
namespace {

// Every pull asks for vCard 3.0.
constexpr uint32_t kFormatVCard30 = 1;
// Tag that newMissedCalls looks for among the answer's parameter triples.
constexpr uint8_t kNewMissedCallsTag = 0x09;

// Wraps one application parameter of type Parameter, forwarding its constructor arguments
// unchanged.
template <class Parameter, class... Arguments>
boost::shared_ptr<ObexApplicationParameter> parameter(Arguments&&... arguments) {
  return boost::make_shared<Parameter>(std::forward<Arguments>(arguments)...);
}

// The header pair of every GET here: the type header first, then the application parameters.
ObexHeaderList headers(const char* type, const ObexApplicationParameterList& parameters) {
  return {boost::make_shared<ObexTypeHeader>(type),
          boost::make_shared<ObexApplicationParametersHeader>(parameters)};
}

}  // namespace

PbapClient::PbapClient(boost::shared_ptr<IObexClient> client) : client_(std::move(client)) {
  client_->setServiceUuid(kPbapServerServiceClass);
}

ObexResponseFuture PbapClient::connect(const ObexHeaderList& extra) {
  // The target header goes first, ahead of whatever headers the caller adds.
  ObexHeaderList list{boost::make_shared<ObexTargetHeader>(kPbapPhonebookAccessTarget)};
  list.insert(list.end(), extra.begin(), extra.end());
  return client_->connect(list);
}

ObexResponseFuture PbapClient::requestPhoneBook(const std::string& name, uint16_t listStartOffset,
                                                uint16_t maxListCount, uint32_t propertySelector) {
  return client_->get(
      name,
      headers(kObexTypePhonebook,
              {parameter<PbapFormatParameter>(kFormatVCard30),
               parameter<PbapListStartOffsetParameter>(listStartOffset),
               parameter<PbapMaxListCountParameter>(maxListCount),
               parameter<PbapPropertySelectorParameter>(static_cast<int32_t>(propertySelector))}),
      0);
}

ObexResponseFuture PbapClient::requestVCardEntry(const std::string& name,
                                                 uint32_t propertySelector) {
  return client_->get(
      name,
      headers(kObexTypeVcard,
              {parameter<PbapFormatParameter>(kFormatVCard30),
               parameter<PbapPropertySelectorParameter>(static_cast<int32_t>(propertySelector))}),
      0);
}

ObexResponseFuture PbapClient::requestVCardListing(const std::string& name,
                                                   uint16_t listStartOffset, uint16_t maxListCount,
                                                   const std::string& searchValue,
                                                   uint8_t searchProperty) {
  ObexApplicationParameterList parameters{parameter<PbapListStartOffsetParameter>(listStartOffset),
                                          parameter<PbapMaxListCountParameter>(maxListCount)};
  if (!searchValue.empty()) {
    parameters.push_back(parameter<PbapSearchValueParameter>(searchValue));
    parameters.push_back(parameter<PbapSearchPropertyParameter>(searchProperty));
  }
  return client_->get(name, headers(kObexTypeVcardListing, parameters), 0);
}

std::optional<uint8_t> PbapClient::newMissedCalls(const std::vector<uint8_t>& parameters) {
  size_t at = 0;
  // Walks tag-length-value triples: one tag byte, one length byte, then that many value bytes.
  // Example: {0x05, 2, a, b, 0x09, 1, 3} skips the first triple (at moves to 4) and returns 3.
  while (at + 2 <= parameters.size()) {
    const uint8_t tag = parameters[at];
    const size_t length = parameters[at + 1];
    const size_t value = at + 2;
    // A length that runs past the end stops the walk with no answer. For {0x09, 2, 7}, 2 + 2 > 3.
    if (value + length > parameters.size()) {
      return std::nullopt;
    }
    // A matching triple of length 0 carries no count and is skipped. Only the first value byte is
    // read.
    if (tag == kNewMissedCallsTag && length >= 1) {
      return parameters[value];
    }
    at = value + length;
  }
  return std::nullopt;
}

}  // namespace veltramonic
