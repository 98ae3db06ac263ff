/*
 * Checks rotating_file_sink_with_header through a real spdlog logger writing to a temporary
 * folder. Each new file begins with the header line. A line that does not fit pads the file with
 * spaces to exactly the maximum size, rotates it to ".1", and opens a fresh file. SinkUnderTest
 * formats every record as the bare message plus "\n" and collects errors, so file contents can be
 * compared byte for byte. Further tests cover file names, existing files, permissions and failures
 * at open and at rotation.
 */
#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/common/rotating_file_sink_with_header.h"
#include "tests/support/temp_dir.h"

namespace veltramonic {
namespace {

using testing::makeTempSubdir;
using testing::readFile;

// Small enough that twenty ten-byte lines force a rotation.
constexpr size_t kMaxSize = 200;
// The sink is given "HDR" and writes it as "HDR\r\n", 5 bytes.
const std::string kHeaderLine = "HDR\r\n";

bool exists(const std::string& path) {
  // Any path that stat can see counts, a folder too.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

void writeFile(const std::string& path, const std::string& content) {
  // Binary mode, so the file holds exactly these bytes.
  std::ofstream(path, std::ios::binary) << content;
}

// A logger whose lines are the bare message and "\n": line lengths are then exactly known.
struct SinkUnderTest {
  // Every instance gets its own temporary folder, so cases cannot see each other's files.
  explicit SinkUnderTest(const std::string& stem = "tarnwell.uwp")
      : directory(makeTempSubdir("sink")), base(directory + "/" + stem) {}

  // maxFiles is how many rotated files are kept beside the current one.
  std::shared_ptr<spdlog::logger> open(size_t maxFiles = 1) {
    sink = std::make_shared<rotating_file_sink_with_header>(base, "log", kMaxSize, maxFiles, "HDR");
    auto logger = std::make_shared<spdlog::logger>("sink-test", sink);
    logger->set_formatter(
        std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, "\n"));
    logger->set_level(spdlog::level::trace);
    // Errors are collected here instead of going to stderr, so tests can compare their texts.
    logger->set_error_handler([this](const std::string& error) { errors.push_back(error); });
    return logger;
  }

  std::string current() const { return readFile(base + ".log"); }
  std::string rotated(int index = 1) const {
    return readFile(base + "." + std::to_string(index) + ".log");
  }

  std::string directory;
  std::string base;
  std::shared_ptr<rotating_file_sink_with_header> sink;
  std::vector<std::string> errors;
};

// Ten bytes with its "\n".
std::string line(int number) {
  char text[16];
  // "L%08d" gives 9 characters, for example "L00000007"; the logger's "\n" makes 10. Numbers above
  // 99999999 would be longer.
  std::snprintf(text, sizeof text, "L%08d", number);
  return text;
}

std::string lines(int first, int last) {
  std::string text;
  for (int i = first; i <= last; ++i) {
    text += line(i) + "\n";
  }
  return text;
}

TEST(RotatingFileSinkTest, FileNamesFollowTheIndex) {
  // Index 0 puts the extension right after the base; index n puts ".n" before it. Dots already in
  // the base stay as they are.
  EXPECT_EQ(rotating_file_sink_with_header::calc_filename("/d/a_tarnwell.uwp_b", 0, "log"),
            "/d/a_tarnwell.uwp_b.log");
  EXPECT_EQ(rotating_file_sink_with_header::calc_filename("/d/a_tarnwell.uwp_b", 1, "log"),
            "/d/a_tarnwell.uwp_b.1.log");
}

TEST(RotatingFileSinkTest, NewFileBeginsWithTheHeader) {
  SinkUnderTest test;
  auto logger = test.open();
  logger->info(line(1));
  EXPECT_EQ(test.current(), kHeaderLine + lines(1, 1));
}

TEST(RotatingFileSinkTest, FullFileIsPaddedToExactlyTheMaximumAndTheNextBeginsWithTheHeader) {
  SinkUnderTest test("a_tarnwell.uwp_b");
  auto logger = test.open();
  // 5 header bytes + 19 lines of 10 = 195: the 20th line does not fit.
  for (int i = 1; i <= 20; ++i) {
    logger->info(line(i));
  }
  const std::string rotated = test.rotated();
  EXPECT_EQ(rotated.size(), kMaxSize);
  // 200 minus 195 leaves 5 bytes, filled with spaces.
  EXPECT_EQ(rotated, kHeaderLine + lines(1, 19) + "     ");
  EXPECT_EQ(test.current(), kHeaderLine + lines(20, 20));
  EXPECT_TRUE(exists(test.directory + "/a_tarnwell.uwp_b.1.log"));

  // One rotated file is kept: the next rotation replaces it.
  for (int i = 21; i <= 39; ++i) {
    logger->info(line(i));
  }
  EXPECT_EQ(test.rotated(), kHeaderLine + lines(20, 38) + "     ");
  EXPECT_EQ(test.current(), kHeaderLine + lines(39, 39));
  EXPECT_FALSE(exists(test.base + ".2.log"));
  EXPECT_TRUE(test.errors.empty());
}

TEST(RotatingFileSinkTest, LineThatExactlyFillsTheFileNeedsNoPadding) {
  SinkUnderTest test;
  auto logger = test.open();
  for (int i = 1; i <= 19; ++i) {
    logger->info(line(i));
  }
  logger->info("abcd");  // 195 + 5 = 200
  // The file is now exactly full, so this line rotates it with nothing to pad.
  logger->info(line(21));
  EXPECT_EQ(test.rotated(), kHeaderLine + lines(1, 19) + "abcd\n");
  EXPECT_EQ(test.current(), kHeaderLine + lines(21, 21));
}

TEST(RotatingFileSinkTest, MoreRotatedFilesShiftUp) {
  SinkUnderTest test;
  auto logger = test.open(2);
  for (int i = 1; i <= 39; ++i) {
    logger->info(line(i));
  }
  // With two kept files, the oldest moves to ".2" and the newer rotation takes ".1".
  EXPECT_EQ(test.rotated(2), kHeaderLine + lines(1, 19) + "     ");
  EXPECT_EQ(test.rotated(1), kHeaderLine + lines(20, 38) + "     ");
  EXPECT_EQ(test.current(), kHeaderLine + lines(39, 39));
}

TEST(RotatingFileSinkTest, ExistingFileIsContinued) {
  struct Case {
    std::string existing;
    std::string current;  // after one line
    std::string rotated;  // "" when nothing was rotated
  };
  const std::string full(kMaxSize, 'x');
  const std::string oversized(kMaxSize + 50, 'y');
  const Case cases[] = {
      // Appended to, without a header: the header is already further up.
      {"old\n", "old\n" + lines(1, 1), ""},
      {"", kHeaderLine + lines(1, 1), ""},
      // The line does not fit: padded and rotated as usual.
      {std::string(kMaxSize - 1, 'z'), kHeaderLine + lines(1, 1),
       std::string(kMaxSize - 1, 'z') + " "},
      // Already at or past the maximum when opened: rotated away intact before the first
      // line, so that the new file begins with the header like every other.
      {full, kHeaderLine + lines(1, 1), full},
      {oversized, kHeaderLine + lines(1, 1), oversized},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.existing.size());
    SinkUnderTest test;
    writeFile(test.base + ".log", c.existing);
    auto logger = test.open();
    logger->info(line(1));
    EXPECT_EQ(test.current(), c.current);
    if (c.rotated.empty()) {
      // Only a missing ".1" file counts as no rotation here.
      EXPECT_FALSE(exists(test.base + ".1.log"));
    } else {
      EXPECT_EQ(test.rotated(), c.rotated);
    }
  }
}

TEST(RotatingFileSinkTest, LineLongerThanAFileGoesIntoAFileOfItsOwn) {
  SinkUnderTest test;
  auto logger = test.open();
  const std::string huge(300, 'h');
  logger->info(line(1));
  logger->info(huge);
  logger->info(line(2));
  // Header plus L1 was padded and rotated when the huge line came; that file grew to 306 bytes, so
  // L2 rotated it again, and with one kept file it replaced the L1 file.
  EXPECT_EQ(test.rotated(), kHeaderLine + huge + "\n");
  EXPECT_EQ(test.current(), kHeaderLine + lines(2, 2));
}

TEST(RotatingFileSinkTest, FileIsCreatedForItsOwnerOnly) {
  // With no umask, the mode bits checked below come from the sink alone.
  umask(0);
  SinkUnderTest test;
  auto logger = test.open();
  logger->info(line(1));
  for (int i = 2; i <= 25; ++i) {
    logger->info(line(i));  // through a rotation: the reopened file too
  }
  for (const std::string& path : {test.base + ".log", test.base + ".1.log"}) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
    // Only the owner may read and write; group and others get nothing.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
  }
}

TEST(RotatingFileSinkTest, AnExistingFileOpenToOthersBecomesTheOwnersOnly) {
  // Each mode gives group or others some access that the sink must take away.
  for (mode_t mode : {0644, 0666, 0660, 0604}) {
    SCOPED_TRACE(mode);
    umask(0);
    SinkUnderTest test;
    writeFile(test.base + ".log", "older\n");
    ASSERT_EQ(::chmod((test.base + ".log").c_str(), mode), 0);
    auto logger = test.open();
    logger->info(line(1));
    struct stat info {};
    ASSERT_EQ(::stat((test.base + ".log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Appended to, not replaced.
    EXPECT_EQ(test.current(), "older\n" + lines(1, 1));
  }
}

TEST(RotatingFileSinkTest, UnopenableFileThrowsFromTheConstructor) {
  // The "missing" folder is never made; the sink does not create it.
  const std::string base = makeTempSubdir("sink") + "/missing/tarnwell.uwp";
  try {
    rotating_file_sink_with_header sink(base, "log", kMaxSize, 1, "HDR");
    ADD_FAILURE() << "no exception";
  } catch (const spdlog::spdlog_ex& error) {
    EXPECT_EQ(std::string(error.what()),
              "Failed opening file " + base + ".log for writing: No such file or directory");
  }
}

TEST(RotatingFileSinkTest, RotationFailuresReachTheErrorHandlerNotTheCaller) {
  struct Case {
    const char* name;
    std::function<std::string(SinkUnderTest&)> prepare;  // returns the expected error text
  };
  const Case cases[] = {
      {"rotated name is a non-empty folder",
       [](SinkUnderTest& test) {
         // A folder that still holds a file cannot be removed, so clearing the rotated name fails.
         const std::string rotated = test.base + ".1.log";
         EXPECT_EQ(mkdir(rotated.c_str(), 0700), 0);
         writeFile(rotated + "/keep", "x");
         return "rotating_file_sink: failed removing " + rotated + ": Directory not empty";
       }},
      {"rotated name is too long for the file system",
       [](SinkUnderTest& test) {
         // "<stem>.log" just fits in a file name, "<stem>.1.log" does not.
         test.base = test.directory + "/" + std::string(251, 's');
         // 251 plus ".log" is 255 bytes; with ".1.log" it is 257, which the rename refuses.
         return "rotating_file_sink: failed renaming " + test.base + ".log to " + test.base +
                ".1.log: File name too long";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SinkUnderTest test;
    const std::string expected = c.prepare(test);
    auto logger = test.open();
    // Twenty lines reach the one rotation, which fails; the failure must not escape into the
    // caller's logging call.
    for (int i = 1; i <= 20; ++i) {
      EXPECT_NO_THROW(logger->info(line(i)));
    }
    // Exactly one error, with the expected text.
    EXPECT_EQ(test.errors, std::vector<std::string>{expected});
    // The file was started afresh so that it cannot grow without bound; logging goes on.
    logger->info(line(21));
    EXPECT_EQ(test.current(), kHeaderLine + lines(21, 21));
  }
}

TEST(RotatingFileSinkTest, DefaultErrorHandlerReportsOnStderr) {
  SinkUnderTest test;
  // Writes through this link fail with no space left on the device.
  ASSERT_EQ(symlink("/dev/full", (test.base + ".log").c_str()), 0);
  auto sink =
      std::make_shared<rotating_file_sink_with_header>(test.base, "log", kMaxSize, 1, "HDR");
  // No error handler is set, so the default one reports the failure on stderr.
  spdlog::logger logger("full-disk", sink);
  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(logger.info("lost"));
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("[full-disk] {Failed writing to file " + test.base +
                        ".log: No space left on device}"),
            std::string::npos)
      << errors;
}

}  // namespace
}  // namespace veltramonic
