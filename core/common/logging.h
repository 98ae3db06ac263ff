#pragma once

// The process-wide logging facility: one spdlog logger per tag, all sharing a debugger-output
// sink and one size-rotated file in the temporary folder. These free functions are both the
// library's own entry points and (through the binding) the host's.

#include <string>

// Levels, as spdlog numbers them.
namespace veltramonic {
enum LogLevel : int {
  kLogTrace = 0,
  kLogDebug = 1,
  kLogInfo = 2,
  kLogWarning = 3,
  kLogError = 4,
  kLogCritical = 5,
  kLogOff = 6,
};
}  // namespace veltramonic

void set_log_level(int level);
int get_log_level();
void set_log_enable_private(bool enabled);
bool get_log_enable_private();
void set_disable_file_log(bool disabled);
void set_log_folder(const wchar_t* folder);
void set_log_directory(const wchar_t* directory);
void set_log_header(const char* header);
void set_log_name_prefix(const char* prefix);
void set_log_name_suffix(const char* suffix);
std::wstring get_log_directory();
std::wstring get_log_name();
int get_log_max_index();

void tarnwell_log(int level, const char* tag, const char* message);
void tarnwell_log_fmt(int level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void tarnwell_log_private(int level, const char* tag, const char* message);
void tarnwell_log_private_fmt(int level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

namespace veltramonic {

// The host's printf-style entry points: the host passes a format and no arguments, so the
// format is expanded as if with one null argument. Conversions that one null argument cannot
// satisfy (a second conversion, '*' widths, floating point) and every %n are written literally.
void tarnwell_log_fmt_host(int level, const char* tag, const char* format);
void tarnwell_log_private_fmt_host(int level, const char* tag, const char* format);

// Returns the qualified function name out of a __PRETTY_FUNCTION__ text:
// "void veltramonic::Sms::send(int)" gives "veltramonic::Sms::send".
std::string qualifiedFunctionName(const char* prettyFunction);

// Writes "Entering function %s" at construction and "Leaving function %s" at destruction, at
// level 1 under the library's tag.
class ScopedFunctionTrace {
 public:
  explicit ScopedFunctionTrace(const char* function);
  // Variant whose entry line also names the object's handle: "Entering function %s() handle=%s".
  ScopedFunctionTrace(const char* function, const std::string& handle);
  ~ScopedFunctionTrace();
  ScopedFunctionTrace(const ScopedFunctionTrace&) = delete;
  ScopedFunctionTrace& operator=(const ScopedFunctionTrace&) = delete;

 private:
  const char* function_;
};

}  // namespace veltramonic

// The library's tag for its own lines.
#define VLT_LOG_TAG "TARNWELL"

// The qualified name of the enclosing function, computed once per call site.
#define VLT_FUNCTION_NAME()                                                            \
  ([](const char* pretty) -> const char* {                                             \
    static const std::string vlt_name_ = ::veltramonic::qualifiedFunctionName(pretty); \
    return vlt_name_.c_str();                                                          \
  }(__PRETTY_FUNCTION__))

// Library lines: "%s() ..." with the calling function's qualified name as the first argument.
#define VLT_LOG(level, format, ...) \
  ::tarnwell_log_fmt((level), VLT_LOG_TAG, "%s() " format, VLT_FUNCTION_NAME(), ##__VA_ARGS__)
#define VLT_LOG_PRIVATE(level, format, ...)                                             \
  ::tarnwell_log_private_fmt((level), VLT_LOG_TAG, "%s() " format, VLT_FUNCTION_NAME(), \
                             ##__VA_ARGS__)
// For the few lines whose function name is fixed text rather than the compiler's name.
#define VLT_LOG_AS(name, level, format, ...) \
  ::tarnwell_log_fmt((level), VLT_LOG_TAG, "%s() " format, (name), ##__VA_ARGS__)

#define VLT_TRACE_FUNCTION() \
  ::veltramonic::ScopedFunctionTrace vlt_function_trace_(VLT_FUNCTION_NAME())
