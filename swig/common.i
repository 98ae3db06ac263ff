/* Export module common: logging, error codes and categories. */
%module(directors="1") Common

%include "veltramonic.swg"

%{
#include <boost/noncopyable.hpp>
#include "core/common/error_codes.h"
#include "core/common/logging.h"
%}

/* ---- Logging --------------------------------------------------------------------------- */

void set_log_level(int level);
int get_log_level();
void set_log_enable_private(bool enabled);
bool get_log_enable_private();
void set_disable_file_log(bool disabled);
void set_log_folder(const wchar_t *folder);
void set_log_directory(const wchar_t *directory);
void set_log_header(const char *header);
void set_log_name_prefix(const char *prefix);
void set_log_name_suffix(const char *suffix);
std::wstring get_log_directory();
std::wstring get_log_name();
int get_log_max_index();
void tarnwell_log(int level, const char *tag, const char *message);
void tarnwell_log_private(int level, const char *tag, const char *message);

/* The host passes a format without arguments: it is expanded as if with one null argument. */
%rename(tarnwell_log_fmt) veltramonic::tarnwell_log_fmt_host;
%rename(tarnwell_log_private_fmt) veltramonic::tarnwell_log_private_fmt_host;
namespace veltramonic {
void tarnwell_log_fmt_host(int level, const char *tag, const char *format);
void tarnwell_log_private_fmt_host(int level, const char *tag, const char *format);
}

/* ---- Error codes ----------------------------------------------------------------------- */

/* Boost's categories once derived from noncopyable; the host's side keeps that base and its
   upcast, which returns the same address. */
namespace boost {
class noncopyable {
 protected:
  noncopyable();
  ~noncopyable();
};
namespace system {
class error_category : public boost::noncopyable {
 protected:
  error_category();
  ~error_category();
 public:
  virtual const char *name() const = 0;
  virtual std::string message(int ev) const = 0;
};

class error_code {
 public:
  error_code();
  error_code(int val, const error_category &cat);
  error_code(const error_code &other);
  int value() const;
  std::string message() const;
};
}  // namespace system
}  // namespace boost

%include "core/common/error_tags.h"

#define VLT_ERROR_BASE 20000

namespace veltramonic {

%define VLT_SWIG_ERROR_TAG(Tag, BaseValue, ...)
struct Tag {
  enum Enum { Base = BaseValue, __VA_ARGS__, AfterLast };
  boost::system::error_code getErrorCode(int value) const;
};
%enddef
VLT_ERROR_TAGS(VLT_SWIG_ERROR_TAG)

class SwigErrorCategory : public boost::system::error_category {
 public:
  SwigErrorCategory();
  ~SwigErrorCategory();
  virtual const char *name() const;
  virtual std::string message(int value) const;
  boost::system::error_code error_code(int value) const;
};

%immutable;
SwigErrorCategory GlobalCategory;
%mutable;

}  // namespace veltramonic

/* A director receives its own copy of a code passed by reference, like one passed by value. */
%typemap(directorin) const boost::system::error_code & %{
  $input = (void *)new boost::system::error_code($1);
%}
%typemap(csdirectorin) const boost::system::error_code & "new $csclassname($iminput, true)"

/* ---- Containers, key-value store, Bluetooth address -------------------------------------- */

%include "common/containers.i"
%include "common/values.i"

/* ---- Callback, signal and connection families -------------------------------------------- */

%include "callbacks.swg"
%include "common_families.i"
