// Application parameters come from the phone as tag-length-value triples inside an OBEX
// Application Parameters header. Whatever the bytes:
// - the NewMissedCalls reader finds the value of the first whole triple tagged 9 with a value,
//   and nothing else: no byte inside another triple's value, nothing past a cut-off triple;
// - the first-triple reader reads only inside the input, and what it reads, sent again as a
//   header, reads back as the same tag and value;
// - the two readers agree on a leading whole NewMissedCalls triple;
// - the header builder writes any triple back exactly as it stood on the wire.
// The same bytes also serve as a search text from the host: the string parameter keeps a
// prefix of it that fits the one-byte length.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "core/bt/obex/obex_header.h"
#include "core/bt/obex/obex_profile_parameters.h"
#include "core/bt/pbap/pbap_client.h"
#include "fuzz/fuzz_text_checks.h"

namespace {

using veltramonic::ObexApplicationParameter;
using veltramonic::ObexApplicationParameterList;
using veltramonic::ObexApplicationParametersHeader;
using veltramonic::ObexStringApplicationParameter;
using veltramonic::PbapClient;
using veltramonic::PbapNewMissedCallsParameter;
using veltramonic::fuzzing::check;

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kNewMissedCallsTag = 0x09;

Bytes headerBytes(const ObexApplicationParameterList& parameters) {
  return ObexApplicationParametersHeader(parameters).copyValue();
}

Bytes valueOf(const ObexApplicationParameter& parameter) {
  const std::uint8_t* value = parameter.getValue();
  return Bytes(value, value + parameter.getLength());
}

// The whole triples at the start of `bytes`, as parameters, and how many bytes they span.
ObexApplicationParameterList wholeTriples(const Bytes& bytes, std::size_t& spanned) {
  ObexApplicationParameterList triples;
  spanned = 0;
  while (spanned + 2 <= bytes.size() && spanned + 2 + bytes[spanned + 1] <= bytes.size()) {
    const std::uint8_t length = bytes[spanned + 1];
    const char* value = reinterpret_cast<const char*>(bytes.data() + spanned + 2);
    triples.push_back(boost::make_shared<ObexStringApplicationParameter>(
        bytes[spanned], std::string(value, length)));
    spanned += 2 + length;
  }
  return triples;
}

void checkNewMissedCalls(const Bytes& bytes) {
  std::size_t spanned = 0;
  const ObexApplicationParameterList triples = wholeTriples(bytes, spanned);
  // Every whole triple, built again, is the bytes it was read from.
  const Bytes rebuilt = headerBytes(triples);
  check(rebuilt == Bytes(bytes.begin(), bytes.begin() + spanned));

  std::optional<std::uint8_t> expected;
  for (const auto& triple : triples) {
    if (triple->getTag() == kNewMissedCallsTag && triple->getLength() >= 1) {
      expected = triple->getValue()[0];
      break;
    }
  }
  const std::optional<std::uint8_t> found = PbapClient::newMissedCalls(bytes);
  check(found == expected);
  if (!found) {
    return;
  }
  // The count the library would ask for again reads back the same.
  const Bytes resent = headerBytes({boost::make_shared<PbapNewMissedCallsParameter>(*found)});
  check(PbapClient::newMissedCalls(resent) == found);
}

void checkFirstTriple(const Bytes& bytes) {
  const auto parameter = veltramonic::parseResponseParameter(bytes);
  if (!parameter) {
    return;
  }
  // Only the tags asked for, with their value read at the value's place inside the input.
  check(parameter->getTag() == bytes[0]);
  check(parameter->getTag() == 8 || parameter->getTag() == kNewMissedCallsTag);
  check(2 + std::size_t{parameter->getLength()} <= bytes.size());
  const Bytes value = valueOf(*parameter);
  check(value == Bytes(bytes.begin() + 2, bytes.begin() + 2 + value.size()));

  const Bytes resent = headerBytes({parameter});
  const auto again = veltramonic::parseResponseParameter(resent);
  check(again && again->getTag() == parameter->getTag() && valueOf(*again) == value);

  if (bytes[0] == kNewMissedCallsTag && bytes[1] >= 1 &&
      2 + std::size_t{bytes[1]} <= bytes.size()) {
    check(PbapClient::newMissedCalls(bytes) == value[0]);
  }
}

// A search text longer than a triple holds is cut to a prefix that still fits, at most three
// bytes short of the limit (the start of a UTF-8 character cut off).
void checkSearchText(const Bytes& bytes) {
  const std::string text(bytes.begin(), bytes.end());
  const ObexStringApplicationParameter parameter(0x02, text);
  const std::string& kept = parameter.value();
  check(kept.size() <= ObexStringApplicationParameter::kMaxLength);
  check(text.compare(0, kept.size(), kept) == 0);
  if (text.size() <= ObexStringApplicationParameter::kMaxLength) {
    check(kept.size() == text.size());
  } else {
    check(kept.size() + 3 >= ObexStringApplicationParameter::kMaxLength);
  }
  check(parameter.getLength() == kept.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exactly sized copy: the sanitizer reports any read past its end.
  const Bytes bytes(data, data + size);
  checkNewMissedCalls(bytes);
  checkFirstTriple(bytes);
  checkSearchText(bytes);
  return 0;
}
