#pragma once

// The application parameters of PBAP and MAP requests and responses. Each class fixes its tag;
// its constructor takes the value as callers have it and stores it in the kind's wire form
// (a flag as 1 or 0, the low byte of a wider number, a signed number widened with its sign).

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/bt/obex/obex_application_parameter.h"

namespace veltramonic {

// X(class name, kind, tag, constructor input)
// clang-format off
#define VLT_OBEX_PROFILE_PARAMETERS(X)                                      \
  X(PbapSearchValueParameter,           String,    0x02, const std::string&) \
  X(PbapSearchPropertyParameter,        Byte,      0x03, uint8_t)            \
  X(PbapMaxListCountParameter,          Short,     0x04, uint16_t)           \
  X(PbapListStartOffsetParameter,       Short,     0x05, uint16_t)           \
  X(PbapPropertySelectorParameter,      DwordLong, 0x06, int32_t)            \
  X(PbapFormatParameter,                Byte,      0x07, uint32_t)           \
  X(PbapPhonebookSizeParameter,         Short,     0x08, uint16_t)           \
  X(PbapNewMissedCallsParameter,        Byte,      0x09, uint8_t)            \
  X(MasMaxListCountParameter,           Short,     0x01, uint16_t)           \
  X(MasStartOffsetParameter,            Short,     0x02, uint16_t)           \
  X(MasFilterRecipientParameter,        String,    0x07, const std::string&) \
  X(MasFilterOriginatorParameter,       String,    0x08, const std::string&) \
  X(MasAttachmentParameter,             Byte,      0x0A, bool)               \
  X(MasTransparentParameter,            Byte,      0x0B, uint8_t)            \
  X(MasRetryParameter,                  Byte,      0x0C, bool)               \
  X(MasNotificationStatusParameter,     Byte,      0x0E, bool)               \
  X(MasParameterMaskParameter,          Int,       0x10, uint32_t)           \
  X(MasCharsetParameter,                Byte,      0x14, uint32_t)           \
  X(MasStatusIndicatorParameter,        Byte,      0x17, uint32_t)           \
  X(MasStatusValueParameter,            Byte,      0x18, uint32_t)           \
  X(MasFilterConversationIdParameter,   String,    0x20, const std::string&) \
  X(MasConversationFilterMaskParameter, Int,       0x28, uint32_t)
// clang-format on

// The conversions are exactly those of static_cast to the kind's value type: bool gives 1 or 0,
// a wider unsigned number keeps its low bytes, int32_t to uint64_t repeats the sign bit.
#define VLT_DECLARE_OBEX_PROFILE_PARAMETER(Name, Kind, Tag, Input)                      \
  class Name : public Obex##Kind##ApplicationParameter {                                \
   public:                                                                              \
    static constexpr uint8_t kTag = Tag;                                                \
    explicit Name(Input value)                                                          \
        : Obex##Kind##ApplicationParameter(                                             \
              kTag, static_cast<Obex##Kind##ApplicationParameter::ValueType>(value)) {} \
  };
VLT_OBEX_PROFILE_PARAMETERS(VLT_DECLARE_OBEX_PROFILE_PARAMETER)
#undef VLT_DECLARE_OBEX_PROFILE_PARAMETER

// Reads the first triple of a response's application parameters when it is one that the
// library asks for: PBAP's NewMissedCalls (tag 9) or PhonebookSize (tag 8). Anything else, or
// too few bytes, gives an empty pointer. The triple's length byte is not trusted: the size of
// each of these values is fixed.
boost::shared_ptr<ObexApplicationParameter> parseResponseParameter(const uint8_t* data,
                                                                   size_t size);
boost::shared_ptr<ObexApplicationParameter> parseResponseParameter(
    const std::vector<uint8_t>& parameters);

}  // namespace veltramonic
