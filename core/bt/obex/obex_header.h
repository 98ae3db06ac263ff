#pragma once

// Request headers as the library composes them and the OBEX transport reads them back: each
// header gives its id, how its value travels (the kind), its length and its value bytes. The
// transport does the framing; multi-byte numbers are already big-endian here, except the one
// a transport carries as an integer (the Length header).

#include <array>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "core/bt/common/guid.h"
#include "core/bt/obex/obex_application_parameter.h"

namespace veltramonic {

enum class ObexValueKind : int {
  ByteSequence = 0,
  FourByte = 1,
  SingleByte = 2,
};

class ObexHeader {
 public:
  virtual ~ObexHeader() = default;

  uint8_t getId() const { return id_; }
  virtual uint32_t getLength() const = 0;
  // Points `value` at the first of getLength() bytes, which live as long as the header (the
  // Body header's as long as its caller's buffer).
  virtual void getValue(const uint8_t** value) const = 0;
  virtual ObexValueKind getValueKind() const { return ObexValueKind::ByteSequence; }

  // A copy of the value bytes.
  std::vector<uint8_t> copyValue() const;

 protected:
  explicit ObexHeader(uint8_t id) : id_(id) {}

 private:
  const uint8_t id_;
};

using ObexHeaderList = std::vector<boost::shared_ptr<ObexHeader>>;
using ObexApplicationParameterList = std::vector<boost::shared_ptr<ObexApplicationParameter>>;

// The service UUID of a connection, sent as its 16 bytes in textual order. The GUID as given is
// kept too: the transport names the target by it when it connects.
class ObexTargetHeader : public ObexHeader {
 public:
  explicit ObexTargetHeader(const GUID& target);

  uint32_t getLength() const override { return static_cast<uint32_t>(wire_.size()); }
  void getValue(const uint8_t** value) const override { *value = wire_.data(); }
  const GUID& getTarget() const { return target_; }

 private:
  const GUID target_;
  const std::array<uint8_t, 16> wire_;
};

// An ASCII object type; the terminating NUL is part of the value, as OBEX requires.
class ObexTypeHeader : public ObexHeader {
 public:
  // A null pointer is taken as an empty type.
  explicit ObexTypeHeader(const char* type);

  uint32_t getLength() const override { return static_cast<uint32_t>(type_.size() + 1); }
  void getValue(const uint8_t** value) const override {
    *value = reinterpret_cast<const uint8_t*>(type_.c_str());
  }
  const std::string& getType() const { return type_; }

 private:
  const std::string type_;
};

// The triples of the given parameters, in list order, built once. Empty pointers in the list are
// skipped.
class ObexApplicationParametersHeader : public ObexHeader {
 public:
  explicit ObexApplicationParametersHeader(const ObexApplicationParameterList& parameters);

  uint32_t getLength() const override { return static_cast<uint32_t>(buffer_.size()); }
  void getValue(const uint8_t** value) const override { *value = buffer_.data(); }

 private:
  std::vector<uint8_t> buffer_;
};

// A body, never copied by the header (a message body can be large). Either it refers to the
// caller's bytes, which the caller keeps alive until the request has completed, or it shares
// the caller's buffer: then the transport sends straight from that buffer, without a copy of
// its own, holding it for as long as it needs it (a request that ends early may still be
// finishing its packet on the wire).
class ObexBodyHeader : public ObexHeader {
 public:
  using SharedBytes = boost::shared_ptr<const std::vector<uint8_t>>;

  ObexBodyHeader(const uint8_t* data, uint32_t length);
  // An empty pointer is taken as an empty body.
  explicit ObexBodyHeader(SharedBytes bytes);

  uint32_t getLength() const override { return length_; }
  void getValue(const uint8_t** value) const override { *value = data_; }
  // The buffer shared, or an empty pointer for a body that refers to the caller's bytes.
  const SharedBytes& sharedBytes() const { return shared_; }

 private:
  const SharedBytes shared_;
  const uint8_t* const data_;
  const uint32_t length_;
};

// The object's size. Its value is an integer in host order: the transport reads it as one.
class ObexLengthHeader : public ObexHeader {
 public:
  explicit ObexLengthHeader(uint32_t length);

  uint32_t getLength() const override { return sizeof(length_); }
  void getValue(const uint8_t** value) const override {
    *value = reinterpret_cast<const uint8_t*>(&length_);
  }
  ObexValueKind getValueKind() const override { return ObexValueKind::FourByte; }
  uint32_t getObjectLength() const { return length_; }

 private:
  const uint32_t length_;
};

}  // namespace veltramonic
