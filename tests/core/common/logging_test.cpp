/*
 * Tests the logging facility end to end through its C-style entry points and the files it writes
 * under TMPDIR. It covers the start line, the level and private switches, the line format, text
 * cutting, file naming, rotation, the header, debug output on stderr, function traces, threads and
 * process exit. Helpers read the log file back, split it at "\r\n" and match each line against
 * kLinePattern. Most checks therefore compare parsed texts, logger names and level names rather
 * than raw bytes. Many tests check which settings still take effect after the first line and which
 * do not.
 */
#include "core/common/logging.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/common/text_encoding.h"
#include "tests/support/temp_dir.h"

// Every TEST runs in a process of its own (see tests/CMakeLists.txt): the facility fixes its
// sinks and file at a process's first line, so each test starts from a facility that has not
// logged yet, with TMPDIR pointing at an empty folder of its own.

namespace veltramonic {

// Named (not anonymous) so that the traced function's name is predictable.
namespace trace_probe {
// Logs its entry through VLT_TRACE_FUNCTION and one debug line. When fail is set it leaves by an
// exception, so the trace test can check that a leave line is written on both ways out.
int tracedWork(bool fail) {
  VLT_TRACE_FUNCTION();
  VLT_LOG(kLogDebug, "working %d", 7);
  if (fail) {
    throw std::runtime_error("failed");
  }
  return 1;
}
}  // namespace trace_probe

namespace {

using testing::processTempDir;
using testing::readFile;

// The default name is the file the facility writes when no prefix or suffix is set.
std::string logPath(const std::string& name = "tarnwell.uwp.log") {
  return processTempDir() + "/" + name;
}

bool exists(const std::string& path) {
  // Only whether stat succeeds is used; no field of info is read.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Returns the names in the folder except "." and "..". An unopenable folder gives an empty list,
// which the tests read as "nothing was created".
std::vector<std::string> entriesOf(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) {
    return names;
  }
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  closedir(dir);
  return names;
}

// One parsed log line: the stamp to the second (milliseconds are dropped), the thread id, the
// logger name, the level name and the text.
struct Line {
  std::string stamp;
  long tid;
  std::string name;
  std::string level;
  std::string text;
};

// Captures the stamp dd/mm/yy hh:mm:ss without milliseconds, the tid, and the logger name, which
// may be empty and has no "|". It also captures the level as lowercase letters and the rest of the
// line as text.
const std::regex kLinePattern(
    R"(\[(\d{2}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})\.\d{3} \| tid:(\d+) \| ([^|]*) \| ([a-z]+)\]: (.*))");

// Splits a log file into its lines; every line must end with "\r\n" and have the line format.
std::vector<Line> linesOf(const std::string& content) {
  std::vector<Line> lines;
  size_t start = 0;
  // A trailing part without "\r\n" is reported and dropped. start moves past the two-byte
  // terminator after each line.
  while (start < content.size()) {
    size_t end = content.find("\r\n", start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated line: " << content.substr(start);
      break;
    }
    std::string raw = content.substr(start, end - start);
    std::smatch match;
    if (std::regex_match(raw, match, kLinePattern)) {
      lines.push_back({match[1], std::stol(match[2]), match[3], match[4], match[5]});
    } else {
      ADD_FAILURE() << "malformed line: " << raw;
    }
    start = end + 2;
  }
  return lines;
}

// The lines of a log file after its header line (empty unless a header was set).
std::vector<Line> fileLines(const std::string& name = "tarnwell.uwp.log",
                            const std::string& header = "") {
  const std::string content = readFile(logPath(name));
  // The file always begins with a header line; with no header set it is a bare "\r\n".
  const std::string headerLine = header + "\r\n";
  // Compares only the file's prefix; a file shorter than the header line fails here.
  if (content.compare(0, headerLine.size(), headerLine) != 0) {
    ADD_FAILURE() << "no header line in: " << content.substr(0, 200);
    return {};
  }
  return linesOf(content.substr(headerLine.size()));
}

std::vector<std::string> textsOf(const std::vector<Line>& lines) {
  std::vector<std::string> texts;
  for (const Line& line : lines) {
    texts.push_back(line.text);
  }
  return texts;
}

// Counts the lines whose text contains part anywhere; used to count start and stop lines.
size_t countContaining(const std::vector<Line>& lines, const std::string& part) {
  size_t count = 0;
  for (const Line& line : lines) {
    count += line.text.find(part) != std::string::npos ? 1 : 0;
  }
  return count;
}

// Rebuilds the first line the facility writes. The pid is zero-padded to at least six digits, and
// the level is the one in force when that line is written.
std::string startLine(int level) {
  char text[64];
  std::snprintf(text, sizeof text, "STARTING INSTANCE pid=%06d, level = %d",
                static_cast<int>(getpid()), level);
  return text;
}

// Formats a time in local time to the second, as the line stamp does, so a stamp can be compared
// with clock readings taken around the write.
std::string localStamp(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%d/%m/%y %H:%M:%S", &local);
  return text;
}

// Getters read the stored settings without starting the facility: the level reads as off, there is
// no directory or name yet, the max index is 1, and TMPDIR stays empty.
TEST(LoggingTest, NothingIsComputedBeforeTheFirstLine) {
  EXPECT_EQ(get_log_level(), kLogOff);
  EXPECT_FALSE(get_log_enable_private());
  EXPECT_EQ(get_log_directory(), L"");
  EXPECT_EQ(get_log_name(), L"");
  EXPECT_EQ(get_log_max_index(), 1);
  EXPECT_TRUE(entriesOf(processTempDir()).empty());
}

// The first line starts the facility even when its level lets nothing through. The file is created
// and left empty, the directory and name are fixed, and both the tag's logger and "logger" are
// registered with spdlog.
TEST(LoggingTest, InitialLevelWritesNothingButCreatesTheFile) {
  tarnwell_log(kLogCritical, VLT_LOG_TAG, "not written");
  tarnwell_log_fmt(kLogCritical, VLT_LOG_TAG, "%s", "not written");
  ASSERT_TRUE(exists(logPath()));
  EXPECT_EQ(readFile(logPath()), "");
  EXPECT_EQ(get_log_directory(), utf8ToWide(processTempDir() + "/"));
  EXPECT_EQ(get_log_name(), L"tarnwell.uwp.log");
  EXPECT_NE(spdlog::get(VLT_LOG_TAG), nullptr);
  EXPECT_NE(spdlog::get("logger"), nullptr);
}

// Any value outside 0..6 is stored as 6. Negative values become large unsigned numbers, so they
// clamp high: -1 and INT_MIN both end up as 6.
TEST(LoggingTest, LevelIsStoredClampedAsUnsigned) {
  const std::pair<int, int> cases[] = {{3, 3},   {0, 0},  {6, 6},       {7, 6},
                                       {100, 6}, {-1, 6}, {INT_MIN, 6}, {5, 5}};
  for (auto [given, stored] : cases) {
    SCOPED_TRACE(given);
    set_log_level(given);
    EXPECT_EQ(get_log_level(), stored);
  }
}

// The expected lines are the start line at level 1, "first", and only the two real changes.
// Repeated calls with the same value write nothing, and neither does the final change to off.
TEST(LoggingTest, LevelChangesAreLoggedOnlyWhenTheStoredValueChanges) {
  set_log_level(kLogDebug);  // no "logger" yet: nothing to write it to
  tarnwell_log(kLogDebug, VLT_LOG_TAG, "first");
  set_log_level(kLogDebug);
  set_log_level(kLogInfo);
  set_log_level(kLogInfo);
  set_log_level(kLogTrace);
  set_log_level(kLogOff);  // written at level 5, which "off" no longer lets through
  tarnwell_log(kLogCritical, VLT_LOG_TAG, "suppressed");

  std::vector<Line> lines = fileLines();
  EXPECT_EQ(textsOf(lines), (std::vector<std::string>{startLine(kLogDebug), "first",
                                                      "Changing log level from 1 to 2",
                                                      "Changing log level from 2 to 0"}));
  // Checked before lines[0] and lines[2] are indexed.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].name, "logger");
  EXPECT_EQ(lines[0].level, "critical");
  EXPECT_EQ(lines[2].name, "logger");
  EXPECT_EQ(lines[2].level, "critical");
}

// "A" is created at trace; after the change to error its warning is dropped and its spdlog level
// reads err. The change back to trace lets its trace line through again.
TEST(LoggingTest, ALevelChangeReachesExistingLoggersAtTheirNextLine) {
  set_log_level(kLogTrace);
  tarnwell_log(kLogTrace, "A", "trace while 0");
  set_log_level(kLogError);
  tarnwell_log(kLogWarning, "A", "warning while 4");
  tarnwell_log(kLogError, "A", "error while 4");
  EXPECT_EQ(spdlog::get("A")->level(), spdlog::level::err);
  set_log_level(kLogTrace);
  tarnwell_log(kLogTrace, "A", "trace while 0 again");

  // begin() + 1 skips the start line.
  std::vector<std::string> texts = textsOf(fileLines());
  EXPECT_EQ(
      std::vector<std::string>(texts.begin() + 1, texts.end()),
      (std::vector<std::string>{"trace while 0", "Changing log level from 0 to 4", "error while 4",
                                "Changing log level from 4 to 0", "trace while 0 again"}));
}

TEST(LoggingTest, LineHasTheStampThreadNameAndLevel) {
  set_log_level(kLogTrace);
  // The logger's clock: std::time may read a coarser clock that lags it across a second.
  using Clock = std::chrono::system_clock;
  // Readings taken just before and just after the write, so the stamp matches one of them even if
  // a second boundary falls between.
  const std::time_t before = Clock::to_time_t(Clock::now());
  tarnwell_log(kLogDebug, VLT_LOG_TAG, "text");
  const std::time_t after = Clock::to_time_t(Clock::now());
  const std::string content = readFile(logPath()).substr(2);  // after the empty header line

  // The tid is the kernel thread id from gettid, and VLT_LOG_TAG logs under the name TARNWELL.
  const std::string expectedTail =
      " | tid:" + std::to_string(gettid()) + " | TARNWELL | debug]: text\r\n";
  ASSERT_GE(content.size(), expectedTail.size());
  EXPECT_EQ(content.substr(content.size() - expectedTail.size()), expectedTail);
  std::vector<Line> lines = linesOf(content);
  // The two lines are the start line and this one.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].stamp == localStamp(before) || lines[1].stamp == localStamp(after))
      << lines[1].stamp;
}

// Lines from "logger", such as the start line, are skipped by keeping only the name "L".
TEST(LoggingTest, LevelsArePrintedByName) {
  set_log_level(kLogTrace);
  for (int level = kLogTrace; level <= kLogCritical; ++level) {
    tarnwell_log(level, "L", "x");
  }
  std::vector<std::string> names;
  for (const Line& line : fileLines()) {
    if (line.name == "L") {
      names.push_back(line.level);
    }
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"trace", "debug", "info", "warning", "error", "critical"}));
}

// tarnwell_log_fmt and the host variant go through the fixed line buffer and are cut to 2047
// characters. tarnwell_log passes its text through whole, so all 3000 characters reach the file.
TEST(LoggingTest, PrintfTextIsCutAt2047ButPlainTextIsNot) {
  set_log_level(kLogTrace);
  const std::string longText(3000, 'a');
  tarnwell_log_fmt(kLogDebug, "F", "%s", longText.c_str());
  veltramonic::tarnwell_log_fmt_host(kLogDebug, "H", longText.c_str());
  tarnwell_log(kLogDebug, "P", longText.c_str());

  std::vector<Line> lines = fileLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1].text, std::string(2047, 'a'));
  EXPECT_EQ(lines[2].text, std::string(2047, 'a'));
  EXPECT_EQ(lines[3].text, longText);
}

// With no arguments given, %s takes the null argument and prints "(null)", and %d and %n are left
// as they are. The braces, which fmt-style formatting would treat as a field, come out unchanged.
TEST(LoggingTest, HostFormatsAreExpandedWithOneNullArgument) {
  set_log_level(kLogTrace);
  veltramonic::tarnwell_log_fmt_host(kLogInfo, "Host", "%s() count=%d %n");
  veltramonic::tarnwell_log_fmt_host(kLogInfo, "Host", "no conversions {} at all");
  std::vector<Line> lines = fileLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].text, "(null)() count=%d %n");
  EXPECT_EQ(lines[2].text, "no conversions {} at all");
}

// The wide argument comes out as its UTF-8 bytes under the process's locale.
TEST(LoggingTest, WideArgumentsAreWrittenAsUtf8) {
  set_log_level(kLogTrace);
  tarnwell_log_fmt(kLogDebug, VLT_LOG_TAG, "name=%ls", L"J\u00fcrgen \u65e5\u672c \U0001F600");
  std::vector<Line> lines = fileLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].text, "name=J\xc3\xbcrgen \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80");
}

// While private logging is off, private calls are dropped before anything else: no "ALL__" logger
// is made and the file is not even created. Once private logging is enabled, private lines come
// from "ALL__" plus the tag. The switch is logged only on a real change, so the second set to true
// adds nothing, and "secret 7" after disabling is dropped.
TEST(LoggingTest, PrivateLinesAreSilentUnlessEnabled) {
  set_log_level(kLogTrace);
  tarnwell_log_private(kLogDebug, "Sms", "secret 1");
  tarnwell_log_private_fmt(kLogDebug, "Sms", "secret %d", 2);
  veltramonic::tarnwell_log_private_fmt_host(kLogDebug, "Sms", "secret 3");
  EXPECT_EQ(spdlog::get("ALL__Sms"), nullptr);
  EXPECT_FALSE(exists(logPath())) << "a private line while private logging is off started "
                                     "the facility";

  tarnwell_log(kLogDebug, "Sms", "public");
  set_log_enable_private(true);
  EXPECT_TRUE(get_log_enable_private());
  tarnwell_log_private(kLogDebug, "Sms", "secret 4");
  tarnwell_log_private_fmt(kLogDebug, "Sms", "secret %d", 5);
  veltramonic::tarnwell_log_private_fmt_host(kLogDebug, "Sms", "secret 6");
  set_log_enable_private(true);
  set_log_enable_private(false);
  tarnwell_log_private(kLogDebug, "Sms", "secret 7");

  EXPECT_NE(spdlog::get("ALL__Sms"), nullptr);
  std::vector<Line> lines = fileLines();
  EXPECT_EQ(textsOf(lines),
            (std::vector<std::string>{startLine(kLogTrace), "public",
                                      "Changing log private from 0 to 1", "secret 4", "secret 5",
                                      "secret 6", "Changing log private from 1 to 0"}));
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[1].name, "Sms");
  EXPECT_EQ(lines[3].name, "ALL__Sms");
  EXPECT_EQ(lines[5].name, "ALL__Sms");
}

// The private logger's name is "ALL__" (5 characters) plus the first 94 characters of the tag, 99
// in all. Two tags equal in those 94 characters therefore share one logger.
TEST(LoggingTest, PrivateLoggerNameIsCutTo99Characters) {
  set_log_level(kLogTrace);
  set_log_enable_private(true);
  const std::string longTag(150, 't');
  const std::string cutName = "ALL__" + longTag.substr(0, 94);
  tarnwell_log_private(kLogDebug, longTag.c_str(), "first");
  tarnwell_log_private(kLogDebug, (longTag + "other").c_str(), "second");

  EXPECT_NE(spdlog::get(cutName), nullptr);
  std::vector<Line> lines = fileLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].name, cutName);
  EXPECT_EQ(lines[2].name, cutName);
}

// The prefix goes before "tarnwell.uwp" and the suffix before ".log", and the folder then holds
// only that file.
TEST(LoggingTest, NamePrefixAndSuffixShapeTheFileName) {
  set_log_name_prefix("a_");
  set_log_name_suffix("_b");
  set_log_level(kLogTrace);
  tarnwell_log(kLogDebug, VLT_LOG_TAG, "named");
  EXPECT_EQ(get_log_name(), L"a_tarnwell.uwp_b.log");
  EXPECT_EQ(entriesOf(processTempDir()), std::vector<std::string>{"a_tarnwell.uwp_b.log"});
  EXPECT_EQ(fileLines("a_tarnwell.uwp_b.log").back().text, "named");
}

// The file rotates at 64 MiB. A file left by an earlier run (sparse, so nothing is written to
// fill it) is continued: just below the size it takes the first lines, and when a line no
// longer fits it is padded to exactly 64 MiB and rotated.
constexpr off_t kRotationSize = off_t{64} << 20;

// Returns -1 when stat fails, so a missing file never equals a real size.
off_t sizeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// ftruncate gives a sparse file of that length without writing data. O_TRUNC replaces any file
// already there.
void leaveEarlierLogFile(off_t size) {
  const int fd = ::open(logPath().c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

// 4096 bytes of room fit the start line and "still fits". No ".1" file appears, and the size grows
// but stays at most 64 MiB.
TEST(LoggingTest, FileJustBelow64MiBIsContinued) {
  leaveEarlierLogFile(kRotationSize - 4096);
  set_log_level(kLogTrace);
  tarnwell_log(kLogDebug, VLT_LOG_TAG, "still fits");
  EXPECT_FALSE(exists(logPath("tarnwell.uwp.1.log")));
  EXPECT_GT(sizeOf(logPath()), kRotationSize - 4096);
  EXPECT_LE(sizeOf(logPath()), kRotationSize);
}

// With 10 bytes left, the start line does not fit. The old file, padded to exactly kRotationSize,
// becomes tarnwell.uwp.1.log, and the new file gets the start line and the text.
TEST(LoggingTest, FileRotatesAtExactly64MiB) {
  leaveEarlierLogFile(kRotationSize - 10);
  set_log_level(kLogTrace);
  tarnwell_log(kLogDebug, VLT_LOG_TAG, "does not fit");
  EXPECT_EQ(sizeOf(logPath("tarnwell.uwp.1.log")), kRotationSize);
  EXPECT_EQ(textsOf(fileLines()), (std::vector<std::string>{startLine(kLogTrace), "does not fit"}));
}

// The header is written only when the file is opened, so a header set after the first line never
// appears. fileLines checks that the first line is exactly the header text.
TEST(LoggingTest, HeaderOpensTheFile) {
  set_log_header("Veltramonic 1.0 header");
  set_log_level(kLogTrace);
  tarnwell_log(kLogDebug, VLT_LOG_TAG, "line");
  set_log_header("too late");
  EXPECT_EQ(textsOf(fileLines("tarnwell.uwp.log", "Veltramonic 1.0 header")),
            (std::vector<std::string>{startLine(kLogTrace), "line"}));
}

// "A" keeps reporting the directory it was created with. The new logger "B" recomputes it from
// TMPDIR plus the new folder, and set_log_directory has no visible effect. All lines still go to
// the first file, and no "sub" folder is created.
TEST(LoggingTest, FolderSetAfterTheFirstLineOnlyChangesTheReportedDirectory) {
  set_log_level(kLogTrace);
  tarnwell_log(kLogDebug, "A", "first");
  const std::wstring first = utf8ToWide(processTempDir() + "/");
  EXPECT_EQ(get_log_directory(), first);

  set_log_folder(L"sub");
  set_log_directory(L"/ignored/");
  tarnwell_log(kLogDebug, "A", "same logger");
  EXPECT_EQ(get_log_directory(), first);
  tarnwell_log(kLogDebug, "B", "new logger");
  EXPECT_EQ(get_log_directory(), first + L"sub/");

  EXPECT_FALSE(exists(processTempDir() + "/sub"));
  EXPECT_EQ(textsOf(fileLines()),
            (std::vector<std::string>{startLine(kLogTrace), "first", "same logger", "new logger"}));
}

// An unset or empty TMPDIR falls back to /tmp, and a trailing slash is added only where missing,
// to TMPDIR and to the folder. Nested and non-ASCII folders are kept as given.
TEST(LoggingTest, LogDirectoryFollowsTmpdirAndFolder) {
  set_disable_file_log(true);  // nothing to open: only the computed names matter here
  struct Case {
    const char* tmpdir;  // nullptr: unset
    const wchar_t* folder;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {nullptr, L"", L"/tmp/"},
      {"", L"", L"/tmp/"},
      {"/var/tmp", L"", L"/var/tmp/"},
      {"/var/tmp/", L"", L"/var/tmp/"},
      {"/var/tmp", L"logs", L"/var/tmp/logs/"},
      {"/var/tmp", L"logs/", L"/var/tmp/logs/"},
      {nullptr, L"a/b", L"/tmp/a/b/"},
      {"/var/tmp", L"\u00e9t\u00e9", L"/var/tmp/\u00e9t\u00e9/"},
  };
  int tag = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir != nullptr ? c.tmpdir : "(unset)");
    if (c.tmpdir != nullptr) {
      setenv("TMPDIR", c.tmpdir, 1);
    } else {
      unsetenv("TMPDIR");
    }
    set_log_folder(c.folder);
    // The directory is computed whenever a logger is created: each case uses a new tag.
    tarnwell_log(kLogCritical, ("tag" + std::to_string(tag++)).c_str(), "x");
    EXPECT_EQ(get_log_directory(), c.expected);
  }
}

// Disabling the file before the first line means no file at all, and later re-enabling creates
// none, though new loggers are still registered.
TEST(LoggingTest, DisablingTheFileBeforeTheFirstLineMeansNoFile) {
  set_disable_file_log(true);
  set_log_level(kLogTrace);
  tarnwell_log(kLogDebug, "A", "line");
  set_disable_file_log(false);  // too late: the sinks are fixed
  tarnwell_log(kLogDebug, "B", "line");
  EXPECT_TRUE(entriesOf(processTempDir()).empty());
  EXPECT_NE(spdlog::get("B"), nullptr);
}

// The reverse case: once the file sink exists, disabling it does not keep new loggers from writing
// to the file.
TEST(LoggingTest, DisablingTheFileAfterTheFirstLineChangesNothing) {
  set_log_level(kLogTrace);
  tarnwell_log(kLogDebug, "A", "first");
  set_disable_file_log(true);
  tarnwell_log(kLogDebug, "B", "second");
  EXPECT_EQ(fileLines().back().text, "second");
}

// The missing folder makes the open fail. The failure is reported once on stderr, with the path
// and the system error, and only the debug output sink remains, so "B" has a single sink. Nothing
// is created in TMPDIR, yet the reported directory still includes the folder.
TEST(LoggingTest, UnopenableFileLeavesOnlyTheDebugOutputAndSaysSoOnce) {
  set_log_folder(L"missing");
  set_log_level(kLogTrace);
  ::testing::internal::CaptureStderr();
  tarnwell_log(kLogDebug, "A", "dropped");
  tarnwell_log(kLogDebug, "B", "second");
  tarnwell_log(kLogDebug, "A", "third");
  tarnwell_log_fmt(kLogDebug, "C", "fourth %d", 4);
  const std::string errors = ::testing::internal::GetCapturedStderr();

  const std::string path = processTempDir() + "/missing/tarnwell.uwp.log";
  EXPECT_EQ(errors, "veltramonic: the log file could not be opened (Failed opening file " + path +
                        " for writing: No such file or directory); logging continues to debugger "
                        "output only\n");
  EXPECT_TRUE(entriesOf(processTempDir()).empty());
  EXPECT_EQ(spdlog::get("B")->sinks().size(), 1u);
  EXPECT_EQ(get_log_directory(), utf8ToWide(processTempDir() + "/missing/"));
}

// VELTRAMONIC_DEBUG_OUTPUT set to 1, before the first line, sends the debug output to stderr in
// the file's line format. With the file disabled, stderr holds exactly the start line and this
// line.
TEST(LoggingTest, DebugOutputGoesToStderrWhenAskedFor) {
  setenv("VELTRAMONIC_DEBUG_OUTPUT", "1", 1);
  set_disable_file_log(true);
  set_log_level(kLogTrace);
  ::testing::internal::CaptureStderr();
  tarnwell_log(kLogInfo, "Dbg", "to the debugger");
  const std::string errors = ::testing::internal::GetCapturedStderr();
  const std::string expected =
      " | tid:" + std::to_string(gettid()) + " | Dbg | info]: to the debugger\r\n";
  ASSERT_GE(errors.size(), expected.size());
  EXPECT_EQ(errors.substr(errors.size() - expected.size()), expected);
  EXPECT_EQ(linesOf(errors).size(), 2u);  // the start line, then this one
}

// Without that variable, nothing reaches stderr, while the file still gets the line.
TEST(LoggingTest, DebugOutputIsSilentByDefault) {
  set_log_level(kLogTrace);
  ::testing::internal::CaptureStderr();
  tarnwell_log(kLogInfo, "Dbg", "only to the file");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(fileLines().back().text, "only to the file");
}

// Null settings, tags and texts act as empty strings. The header stays empty, the file name and
// directory stay at their defaults, and each public call writes a line with empty text. The
// private call writes nothing while private logging is off, so the four lines are the start line
// and the three public calls.
TEST(LoggingTest, NullArgumentsAreEmptyTexts) {
  set_log_level(kLogTrace);
  set_log_header(nullptr);
  set_log_name_prefix(nullptr);
  set_log_name_suffix(nullptr);
  set_log_folder(nullptr);
  ::testing::internal::CaptureStdout();
  tarnwell_log(kLogDebug, nullptr, nullptr);
  tarnwell_log_fmt(kLogDebug, "T", nullptr);
  veltramonic::tarnwell_log_fmt_host(kLogDebug, "T", nullptr);
  tarnwell_log_private(kLogDebug, nullptr, nullptr);
  // spdlog's own default logger is called "" and writes to stdout: it must not get our lines.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  std::vector<Line> lines = fileLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1].name, "");
  EXPECT_EQ(lines[1].text, "");
  EXPECT_EQ(lines[2].text, "");
  EXPECT_EQ(lines[3].text, "");
}

// Levels outside the table are dropped, not clamped, unlike the values given to set_log_level.
TEST(LoggingTest, LevelsOutsideTheTableAreDropped) {
  set_log_level(kLogTrace);
  tarnwell_log(-1, "A", "negative");
  tarnwell_log(7, "A", "seven");
  tarnwell_log(kLogDebug, "A", "valid");
  EXPECT_EQ(textsOf(fileLines()), (std::vector<std::string>{startLine(kLogTrace), "valid"}));
}

// umask(0) makes the 0600 mode come from the facility's own file creation and not from the process
// mask.
TEST(LoggingTest, FileIsReadableByItsOwnerOnly) {
  umask(0);
  tarnwell_log(kLogDebug, VLT_LOG_TAG, "x");
  struct stat info {};
  ASSERT_EQ(::stat(logPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Entry and leave lines are debug lines from "TARNWELL", and the leave line is written even when
// the function exits by an exception. Lines logged inside a traced function get the function name
// and "()" in front. A ScopedFunctionTrace built with a handle adds "handle=" to its entry line
// only.
TEST(LoggingTest, TracedFunctionsLogEntryAndExitOnEveryWayOut) {
  set_log_level(kLogTrace);
  trace_probe::tracedWork(false);
  EXPECT_THROW(trace_probe::tracedWork(true), std::runtime_error);
  { ScopedFunctionTrace trace("veltramonic::Sms::send", "0x1234"); }
  const std::string name = "veltramonic::trace_probe::tracedWork";
  std::vector<Line> lines = fileLines();
  EXPECT_EQ(
      textsOf(lines),
      (std::vector<std::string>{
          startLine(kLogTrace), "Entering function " + name, name + "() working 7",
          "Leaving function " + name, "Entering function " + name, name + "() working 7",
          "Leaving function " + name, "Entering function veltramonic::Sms::send() handle=0x1234",
          "Leaving function veltramonic::Sms::send"}));
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].name, "TARNWELL");
    EXPECT_EQ(lines[i].level, "debug");
  }
}

// At info the trace lines and the debug line inside are all filtered out, leaving only the start
// line.
TEST(LoggingTest, TracesAreDebugLines) {
  set_log_level(kLogInfo);
  trace_probe::tracedWork(false);
  EXPECT_EQ(textsOf(fileLines()), std::vector<std::string>{startLine(kLogInfo)});
}

// Eight threads wait until all have arrived, so their first lines race the facility's start, and t
// % 3 makes them share three loggers. Every (thread, line) pair must appear exactly once and
// whole, and there must be exactly one start line.
TEST(LoggingTest, ConcurrentLinesStayWholeAndTheFacilityStartsOnce) {
  set_log_level(kLogTrace);
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  const std::string filler(60, 'x');
  std::mutex mutex;
  std::condition_variable go;
  int waiting = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      {
        // Everyone's first line at once, to race the facility's start.
        std::unique_lock<std::mutex> lock(mutex);
        // The last thread to arrive wakes the others. The predicate also covers spurious wakeups
        // and threads that reach wait after the notify.
        if (++waiting == kThreads) {
          go.notify_all();
        }
        go.wait(lock, [&] { return waiting == kThreads; });
      }
      const std::string tag = "T" + std::to_string(t % 3);
      for (int i = 0; i < kLines; ++i) {
        tarnwell_log_fmt(kLogInfo, tag.c_str(), "thread %d line %d %s", t, i, filler.c_str());
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }

  std::vector<Line> lines = fileLines();
  const std::regex text(R"(thread (\d+) line (\d+) x{60})");
  std::set<std::pair<int, int>> seen;
  for (const Line& line : lines) {
    std::smatch match;
    if (std::regex_match(line.text, match, text)) {
      // emplace().second is false for a pair already seen, which catches a line written twice.
      EXPECT_TRUE(seen.emplace(std::stoi(match[1]), std::stoi(match[2])).second) << line.text;
    } else {
      // The start line is the only other text allowed; a torn or merged line fails here or in
      // linesOf.
      EXPECT_EQ(line.text, startLine(kLogTrace));
    }
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
  EXPECT_EQ(countContaining(lines, "STARTING INSTANCE"), 1u);
}

// ---- Process exit ----

void logAfterShutdown() {
  // Registered before the first line, so it runs after the facility's own exit handler.
  tarnwell_log(kLogCritical, VLT_LOG_TAG, "after shutdown");
  // None of these calls may write: the test later finds no "after shutdown" or "Changing" lines,
  // even for a new tag, a private line and a level change.
  tarnwell_log_fmt(kLogCritical, "NewTag", "after shutdown %d", 2);
  set_log_enable_private(true);
  tarnwell_log_private(kLogCritical, "Sms", "after shutdown");
  set_log_level(kLogInfo);
  // Written to stderr so that EXPECT_EXIT can check the handler ran at all.
  std::fputs("exit handler ran\n", stderr);
}

// The body runs in a child process that exits, and the parent then reads the file the child left.
// Exit must write exactly one stop line, from "logger" at critical and with the start line's pid,
// even while a detached thread keeps logging.
TEST(LoggingExitTest, ExitWritesTheStopLineAndLaterLinesAreDropped) {
  EXPECT_EXIT(
      {
        std::atexit(logAfterShutdown);
        set_log_level(kLogTrace);
        tarnwell_log(kLogInfo, VLT_LOG_TAG, "before exit");
        // A thread that keeps logging through the exit must neither crash nor revive the
        // facility.
        std::atomic<bool> logged{false};
        std::thread([&logged] {
          // The loop never ends. logged tells the main thread that at least one line got through
          // before exit.
          for (;;) {
            tarnwell_log(kLogInfo, "Busy", "busy");
            logged = true;
          }
        }).detach();
        while (!logged) {
          std::this_thread::yield();
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "exit handler ran");

  // At least the start line, "before exit" and the stop line are expected; "busy" lines may fill
  // the rest.
  std::vector<Line> lines = fileLines();
  ASSERT_GE(lines.size(), 3u);
  std::smatch start;
  // The captured pid is compared with the stop line below.
  ASSERT_TRUE(std::regex_match(lines[0].text, start,
                               std::regex(R"(STARTING INSTANCE pid=(\d{6,}), level = 0)")));
  EXPECT_EQ(lines[1].text, "before exit");
  EXPECT_EQ(countContaining(lines, "STOPPING INSTANCE"), 1u);
  EXPECT_EQ(countContaining(lines, "after shutdown"), 0u);
  EXPECT_EQ(countContaining(lines, "Changing"), 0u);
  for (const Line& line : lines) {
    if (line.text.find("STOPPING") != std::string::npos) {
      EXPECT_EQ(line.text, "STOPPING INSTANCE pid=" + start[1].str());
      EXPECT_EQ(line.name, "logger");
      EXPECT_EQ(line.level, "critical");
    }
  }
}

// With only a level set and no line written, exit leaves TMPDIR empty: neither the level change
// nor exit starts the facility.
TEST(LoggingExitTest, ExitWithoutAnyLineWritesNothing) {
  EXPECT_EXIT(
      {
        set_log_level(kLogTrace);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(entriesOf(processTempDir()).empty());
}

}  // namespace
}  // namespace veltramonic
