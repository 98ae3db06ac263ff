#pragma once

// One numbering of error codes shared with the host: a category per error tag, all values
// above VLT_ERROR_BASE, and SwigErrorCategory for codes the host makes up itself. The library's
// own tags (VLT_LIBRARY_ERROR_TAGS) use the same categories above the shared range.

#include <boost/system/error_code.hpp>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/common/error_tags.h"

#define VLT_ERROR_BASE 20000

namespace veltramonic {

// Message table of one tag: "Success", then "Error code - <name>" per code, then AfterLast.
class ErrorMessageTable {
 public:
  // `enumerators` is the tag's code list as written in the source: "A, B, C".
  explicit ErrorMessageTable(const char* enumerators);
  // The entry for a value of a tag whose first code is base + 1, or nullptr outside the table.
  const std::string* find(int value, int base) const;

 private:
  std::vector<std::string> entries_;
};

template <class Tag>
class ErrorCategory final : public boost::system::error_category {
 public:
  static const ErrorCategory& instance() {
    static const ErrorCategory category;
    return category;
  }

  const char* name() const noexcept override { return name_.c_str(); }

  std::string message(int value) const override {
    static const ErrorMessageTable table(Tag::kEnumerators);
    const std::string* entry = table.find(value, Tag::Base);
    return "'Category: " + name_ +
           ", Message: " + (entry ? *entry : "Unknown error code " + std::to_string(value)) + "'";
  }

  bool failed(int value) const noexcept override { return value != 0; }

 private:
  ErrorCategory() : name_(std::string("struct veltramonic::") + Tag::kName) {}
  const std::string name_;
};

#define VLT_DECLARE_ERROR_TAG(Tag, BaseValue, ...)                           \
  struct Tag {                                                               \
    enum Enum { Base = BaseValue, __VA_ARGS__, AfterLast };                  \
    static constexpr const char* kName = #Tag;                               \
    static constexpr const char* kEnumerators = #__VA_ARGS__;                \
    static const boost::system::error_category& category() {                 \
      return ErrorCategory<Tag>::instance();                                 \
    }                                                                        \
    static boost::system::error_code code(Enum value) {                      \
      return boost::system::error_code(static_cast<int>(value), category()); \
    }                                                                        \
    boost::system::error_code getErrorCode(int value) const {                \
      return boost::system::error_code(value, category());                   \
    }                                                                        \
  };
VLT_ERROR_TAGS(VLT_DECLARE_ERROR_TAG)
VLT_LIBRARY_ERROR_TAGS(VLT_DECLARE_ERROR_TAG)
#undef VLT_DECLARE_ERROR_TAG

// The category for codes that the host makes up. Texts are "Swig Error: <value>", made once
// per value and kept for the life of the process.
class SwigErrorCategory : public boost::system::error_category {
 public:
  SwigErrorCategory() = default;
  ~SwigErrorCategory() = default;
  const char* name() const noexcept override;
  std::string message(int value) const override;
  // The stored text itself, shared by every instance (the buffer is not used).
  const char* message(int value, char* buffer, std::size_t length) const noexcept override;
  boost::system::error_code error_code(int value) const;
};

// The instance the host uses by default.
extern SwigErrorCategory GlobalCategory;

// The library's own exception type. The worker loops catch it before std::exception.
class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace veltramonic
