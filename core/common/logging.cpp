#include "core/common/logging.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/spdlog.h>

#include "core/common/debug_output_sink.h"
#include "core/common/log_format.h"
#include "core/common/rotating_file_sink_with_header.h"
#include "core/common/text_encoding.h"

namespace veltramonic {
namespace {

constexpr char kPattern[] = "[%d/%m/%C %H:%M:%S.%e | tid:%t | %n | %l]: %v";
constexpr char kEol[] = "\r\n";
// The facility's own lines (start, stop, configuration changes) go out under this name.
constexpr char kFacilityName[] = "logger";
constexpr char kPrivatePrefix[] = "ALL__";
constexpr size_t kPrivatePrefixLength = sizeof kPrivatePrefix - 1;
// Private logger names live in a 100-byte buffer: the tag is cut to fit.
constexpr size_t kMaxLoggerName = 99;
constexpr size_t kMaxPrivateTag = kMaxLoggerName - kPrivatePrefixLength;
constexpr char kFileStem[] = "tarnwell.uwp";
constexpr char kFileExtension[] = "log";
constexpr size_t kMaxFileSize = 0x4000000;
constexpr size_t kRotatedFiles = 1;

// Marks the loggers this facility made, so that a logger someone else registered under the
// same name (spdlog's own default logger is called "") is never mistaken for one of ours.
class FacilityLogger final : public spdlog::logger {
 public:
  using spdlog::logger::logger;
};

// Constant-initialised and trivially destructible: usable from any static constructor or
// exit handler, in any order.
std::atomic<int> g_level{kLogOff};
std::atomic<bool> g_privateEnabled{false};
std::atomic<bool> g_fileLogDisabled{false};
std::atomic<bool> g_shutDown{false};

struct Facility {
  std::mutex settingsMutex;
  std::wstring folder;
  std::string header;
  std::string prefix;
  std::string suffix;
  std::wstring logDirectory;
  std::wstring logName;

  // Serialises logger creation. Recursive because the first creation writes the start line,
  // which creates the logger "logger" on the same thread.
  std::recursive_mutex creationMutex;
  std::vector<spdlog::sink_ptr> sinks;
  bool started = false;
  // Every logger ever made, by name. Never released, not even at exit: threads hold raw
  // pointers to them in their caches, and a line written while the process ends must find
  // its logger still there.
  std::unordered_map<std::string, std::shared_ptr<FacilityLogger>> loggers;
};

// Deliberately leaked, for the reason given above.
Facility& facility() {
  static Facility* instance = new Facility;
  return *instance;
}

const char* orEmpty(const char* text) {
  return text != nullptr ? text : "";
}

// ---- Per-thread logger cache ----
//
// spdlog's registry takes a mutex for every look-up, which would make every suppressed line
// contend across threads. Each thread keeps a few (tag pointer -> logger) pairs instead; a hit
// is confirmed by comparing the names, so a tag buffer reused for another text is harmless.

struct CachedLogger {
  const char* tag;
  spdlog::logger* logger;
};

constexpr size_t kCacheSlots = 16;
thread_local CachedLogger t_plainCache[kCacheSlots];
thread_local CachedLogger t_privateCache[kCacheSlots];

size_t cacheSlot(const char* tag) {
  auto bits = reinterpret_cast<uintptr_t>(tag);
  return (bits ^ (bits >> 4) ^ (bits >> 10)) % kCacheSlots;
}

bool isPrivateNameOf(const std::string& name, const char* tag) {
  return name.compare(0, kPrivatePrefixLength, kPrivatePrefix) == 0 &&
         std::strncmp(name.c_str() + kPrivatePrefixLength, tag, kMaxPrivateTag) == 0;
}

FacilityLogger* asFacilityLogger(const std::shared_ptr<spdlog::logger>& logger) {
  return dynamic_cast<FacilityLogger*>(logger.get());
}

// ---- Creation ----

void onProcessExit();
void writeFormatted(int level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

struct LogDirectory {
  std::wstring reported;
  // The same path for the file system: the temporary folder's own bytes are kept, so that a
  // TMPDIR that is not UTF-8 still works.
  std::string path;
};

LogDirectory computeLogDirectory(const std::wstring& folder) {
  const char* temp = std::getenv("TMPDIR");
  std::string base = temp != nullptr && *temp != '\0' ? temp : "/tmp/";
  if (base.back() != '/') {
    base += '/';
  }
  std::wstring tail = folder;
  if (!folder.empty() && folder.back() != L'/') {
    tail += L'/';
  }
  return {utf8ToWide(base) + tail, base + wideToUtf8(tail)};
}

spdlog::logger* createLogger(const std::string& name) {
  Facility& f = facility();
  std::unique_lock<std::recursive_mutex> lock(f.creationMutex);
  if (g_shutDown.load(std::memory_order_acquire)) {
    return nullptr;
  }
  auto known = f.loggers.find(name);
  if (known != f.loggers.end()) {
    return known->second.get();  // another thread made it while this one waited
  }

  LogDirectory directory;
  std::wstring stem;
  std::string header;
  {
    std::lock_guard<std::mutex> settingsLock(f.settingsMutex);
    directory = computeLogDirectory(f.folder);
    stem = widenBytes(f.prefix + kFileStem + f.suffix);
    f.logDirectory = directory.reported;
    f.logName = stem + L"." + widenBytes(kFileExtension);
    header = f.header;
  }

  if (f.sinks.empty()) {
    f.sinks.push_back(std::make_shared<debug_output_sink>());
    if (!g_fileLogDisabled.load()) {
      try {
        f.sinks.push_back(std::make_shared<rotating_file_sink_with_header>(
            directory.path + wideToUtf8(stem), kFileExtension, kMaxFileSize, kRotatedFiles,
            header));
      } catch (const std::exception& error) {
        // The sink list keeps the debugger output alone for the rest of the process; this
        // line is lost, the next one makes its logger without a file.
        std::fprintf(stderr,
                     "veltramonic: the log file could not be opened (%s); logging continues to "
                     "debugger output only\n",
                     error.what());
        return nullptr;
      }
    }
  }

  auto logger = std::make_shared<FacilityLogger>(name, f.sinks.begin(), f.sinks.end());
  logger->set_level(static_cast<spdlog::level::level_enum>(g_level.load()));
  logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
      kPattern, spdlog::pattern_time_type::local, kEol));
  if (spdlog::get(name) == nullptr) {
    spdlog::register_logger(logger);
  }
  f.loggers.emplace(name, logger);

  if (!f.started) {
    f.started = true;
    std::atexit(onProcessExit);
    writeFormatted(kLogCritical, kFacilityName, "STARTING INSTANCE pid=%06d, level = %d",
                   static_cast<int>(getpid()), static_cast<int>(logger->level()));
  }
  return logger.get();
}

spdlog::logger* lookUpOrCreate(const std::string& name) {
  try {
    std::shared_ptr<spdlog::logger> registered = spdlog::get(name);
    if (registered != nullptr && asFacilityLogger(registered) != nullptr) {
      return registered.get();
    }
    return createLogger(name);
  } catch (const std::exception&) {
    // Logging never throws at its caller; the line is lost.
    return nullptr;
  }
}

spdlog::logger* plainLogger(const char* tag) {
  CachedLogger& slot = t_plainCache[cacheSlot(tag)];
  if (slot.tag == tag && slot.logger != nullptr && slot.logger->name() == tag) {
    return slot.logger;
  }
  spdlog::logger* logger = lookUpOrCreate(tag);
  if (logger != nullptr) {
    slot = {tag, logger};
  }
  return logger;
}

spdlog::logger* privateLogger(const char* tag) {
  CachedLogger& slot = t_privateCache[cacheSlot(tag)];
  if (slot.tag == tag && slot.logger != nullptr && isPrivateNameOf(slot.logger->name(), tag)) {
    return slot.logger;
  }
  char name[kMaxLoggerName + 1];
  std::snprintf(name, sizeof name, "%s%s", kPrivatePrefix, tag);
  spdlog::logger* logger = lookUpOrCreate(name);
  if (logger != nullptr) {
    slot = {tag, logger};
  }
  return logger;
}

// The logger that is to write a line of this level for this tag, or nullptr when the line is
// not to be written. Creates the logger on its tag's first line whatever the level, so that
// the first line starts the facility (file, start line) even when it is itself suppressed.
spdlog::logger* loggerForLine(int level, const char* tag, bool isPrivate) {
  if (g_shutDown.load(std::memory_order_acquire)) {
    return nullptr;
  }
  // Levels outside 0..6 have no name to print; such a line is a caller's mistake, dropped.
  if (static_cast<unsigned>(level) > kLogOff) {
    return nullptr;
  }
  if (isPrivate && !g_privateEnabled.load(std::memory_order_relaxed)) {
    return nullptr;
  }
  tag = orEmpty(tag);
  spdlog::logger* logger = isPrivate ? privateLogger(tag) : plainLogger(tag);
  if (logger == nullptr) {
    return nullptr;
  }
  // A level change reaches each logger at its next line.
  auto configured = static_cast<spdlog::level::level_enum>(g_level.load(std::memory_order_relaxed));
  if (logger->level() != configured) {
    logger->set_level(configured);
  }
  if (!logger->should_log(static_cast<spdlog::level::level_enum>(level))) {
    return nullptr;
  }
  return logger;
}

void emit(spdlog::logger* logger, int level, const char* text, size_t length) {
  logger->log(spdlog::source_loc{}, static_cast<spdlog::level::level_enum>(level),
              spdlog::string_view_t(text, length));
}

void emitFormatted(int level, const char* tag, bool isPrivate, const char* format, va_list args) {
  spdlog::logger* logger = loggerForLine(level, tag, isPrivate);
  if (logger == nullptr) {
    return;
  }
  char buffer[kLogLineBufferSize];
  size_t length = formatLogLine(buffer, orEmpty(format), args);
  emit(logger, level, buffer, length);
}

void writeFormatted(int level, const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  emitFormatted(level, tag, false, format, args);
  va_end(args);
}

void emitHostFormatted(int level, const char* tag, bool isPrivate, const char* format) {
  spdlog::logger* logger = loggerForLine(level, tag, isPrivate);
  if (logger == nullptr) {
    return;
  }
  try {
    std::string text = expandHostFormat(format);
    emit(logger, level, text.data(), text.size());
  } catch (const std::exception&) {
    // Out of memory for a line: the line is lost, the host is not disturbed.
  }
}

bool facilityLoggerExists() {
  if (g_shutDown.load(std::memory_order_acquire)) {
    return false;
  }
  try {
    return asFacilityLogger(spdlog::get(kFacilityName)) != nullptr;
  } catch (const std::exception&) {
    return false;
  }
}

void onProcessExit() {
  Facility& f = facility();
  std::lock_guard<std::recursive_mutex> lock(f.creationMutex);
  if (facilityLoggerExists()) {
    writeFormatted(kLogCritical, kFacilityName, "STOPPING INSTANCE pid=%06d",
                   static_cast<int>(getpid()));
  }
  // From here on every line is dropped before it reaches the registry, which is itself
  // destroyed soon after this handler; the loggers stay alive in the leaked table above for
  // threads that are still in the middle of a line.
  g_shutDown.store(true, std::memory_order_release);
  spdlog::drop_all();
}

}  // namespace

// ---- ScopedFunctionTrace ----

ScopedFunctionTrace::ScopedFunctionTrace(const char* function) : function_(orEmpty(function)) {
  ::tarnwell_log_fmt(kLogDebug, VLT_LOG_TAG, "Entering function %s", function_);
}

ScopedFunctionTrace::ScopedFunctionTrace(const char* function, const std::string& handle)
    : function_(orEmpty(function)) {
  ::tarnwell_log_fmt(kLogDebug, VLT_LOG_TAG, "Entering function %s() handle=%s", function_,
                     handle.c_str());
}

ScopedFunctionTrace::~ScopedFunctionTrace() {
  ::tarnwell_log_fmt(kLogDebug, VLT_LOG_TAG, "Leaving function %s", function_);
}

void tarnwell_log_fmt_host(int level, const char* tag, const char* format) {
  emitHostFormatted(level, tag, false, format);
}

void tarnwell_log_private_fmt_host(int level, const char* tag, const char* format) {
  emitHostFormatted(level, tag, true, format);
}

}  // namespace veltramonic

using veltramonic::facility;
using veltramonic::g_fileLogDisabled;
using veltramonic::g_level;
using veltramonic::g_privateEnabled;

void set_log_level(int level) {
  // Taken as unsigned, so that negative values also mean "off".
  int stored = static_cast<unsigned>(level) > veltramonic::kLogOff ? veltramonic::kLogOff : level;
  int previous = g_level.exchange(stored);
  if (previous != stored && veltramonic::facilityLoggerExists()) {
    veltramonic::writeFormatted(veltramonic::kLogCritical, veltramonic::kFacilityName,
                                "Changing log level from %d to %d", previous, level);
  }
}

int get_log_level() {
  return g_level.load();
}

void set_log_enable_private(bool enabled) {
  bool previous = g_privateEnabled.load();
  if (previous != enabled && veltramonic::facilityLoggerExists()) {
    veltramonic::writeFormatted(veltramonic::kLogCritical, veltramonic::kFacilityName,
                                "Changing log private from %d to %d", previous ? 1 : 0,
                                enabled ? 1 : 0);
  }
  g_privateEnabled.store(enabled);
}

bool get_log_enable_private() {
  return g_privateEnabled.load();
}

// Read once, when the first logger makes the sinks.
void set_disable_file_log(bool disabled) {
  g_fileLogDisabled.store(disabled);
}

void set_log_folder(const wchar_t* folder) {
  auto& f = facility();
  std::lock_guard<std::mutex> lock(f.settingsMutex);
  f.folder = folder != nullptr ? folder : L"";
}

// The directory always follows from the temporary folder and the folder setting.
void set_log_directory(const wchar_t* /*directory*/) {}

void set_log_header(const char* header) {
  auto& f = facility();
  std::lock_guard<std::mutex> lock(f.settingsMutex);
  f.header = veltramonic::orEmpty(header);
}

void set_log_name_prefix(const char* prefix) {
  auto& f = facility();
  std::lock_guard<std::mutex> lock(f.settingsMutex);
  f.prefix = veltramonic::orEmpty(prefix);
}

void set_log_name_suffix(const char* suffix) {
  auto& f = facility();
  std::lock_guard<std::mutex> lock(f.settingsMutex);
  f.suffix = veltramonic::orEmpty(suffix);
}

std::wstring get_log_directory() {
  auto& f = facility();
  std::lock_guard<std::mutex> lock(f.settingsMutex);
  return f.logDirectory;
}

std::wstring get_log_name() {
  auto& f = facility();
  std::lock_guard<std::mutex> lock(f.settingsMutex);
  return f.logName;
}

int get_log_max_index() {
  return static_cast<int>(veltramonic::kRotatedFiles);
}

void tarnwell_log(int level, const char* tag, const char* message) {
  spdlog::logger* logger = veltramonic::loggerForLine(level, tag, false);
  if (logger != nullptr) {
    message = veltramonic::orEmpty(message);
    veltramonic::emit(logger, level, message, std::strlen(message));
  }
}

void tarnwell_log_fmt(int level, const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  veltramonic::emitFormatted(level, tag, false, format, args);
  va_end(args);
}

void tarnwell_log_private(int level, const char* tag, const char* message) {
  spdlog::logger* logger = veltramonic::loggerForLine(level, tag, true);
  if (logger != nullptr) {
    message = veltramonic::orEmpty(message);
    veltramonic::emit(logger, level, message, std::strlen(message));
  }
}

void tarnwell_log_private_fmt(int level, const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  veltramonic::emitFormatted(level, tag, true, format, args);
  va_end(args);
}
