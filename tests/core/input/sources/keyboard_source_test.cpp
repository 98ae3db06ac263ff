/*
 * Tests the keyboard source, which turns key downs and ups into records for its target. It tracks
 * which keys are held, rewrites Ctrl + Space on some phone OS versions and drops codes outside
 * 0..255. Source::play sends a sentinel key last and waits for its record, so every earlier event
 * is known to have been handled when the records are read. phone() builds the configuration: an OS
 * version string and an apple flag, which together decide whether the rewriting applies.
 */
#include "core/input/sources/keyboard_source.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "core/common/logging.h"
#include "tests/core/input/context/fake_input_context.h"
#include "tests/core/input/sources/recording_target.h"
#include "tests/support/temp_dir.h"

namespace veltramonic {
namespace {

using testing::FakeInputContext;
using testing::RecordingTarget;
using Records = std::vector<std::string>;

// Virtual-key and scan codes of the keys the tables press (the fake context names Space, Ctrl
// and Windows as 0x20/0x39, 0x11/0x1D and 0x5B/0x5B).
struct Key {
  int vk;
  int scan;
};
constexpr Key kA{0x41, 0x1E};
constexpr Key kShift{0x10, 0x2A};
constexpr Key kCtrl{0x11, 0x1D};
constexpr Key kSpace{0x20, 0x39};
constexpr Key kNoScan{0xB3, 0x00};  // a media key the host gives no scan code
// Sent last in every case: once its record is there, every earlier event has been handled.
constexpr Key kSentinel{0x7B, 0x58};
// The record the sentinel's down produces; its scan code 0x58 shows as ch.
const std::string kSentinelDown = "key down ch=0x58 extra=0xffffffff";

struct Event {
  bool down;
  Key key;
};

// Record text for a key with a scan code: ch is the scan code in lower-case hex and extra is all
// ones.
std::string down(int scan) {
  char text[48];
  std::snprintf(text, sizeof text, "key down ch=0x%x extra=0xffffffff", scan);
  return text;
}
std::string up(int scan) {
  char text[48];
  std::snprintf(text, sizeof text, "key up ch=0x%x extra=0xffffffff", scan);
  return text;
}

struct Source {
  explicit Source(KVStore configuration,
                  boost::shared_ptr<FakeInputContext> fake = boost::make_shared<FakeInputContext>())
      : context(std::move(fake)), source(configuration, context) {
    source.registerTarget(target);
  }
  // Plays the events, then the sentinel; answers what was sent before the sentinel.
  Records play(const std::vector<Event>& events) {
    for (const auto& e : events) {
      e.down ? source.keyDown(e.key.vk, e.key.scan) : source.keyUp(e.key.vk, e.key.scan);
    }
    source.keyDown(kSentinel.vk, kSentinel.scan);
    // Blocks until the sentinel's record appears and returns every record up to it.
    Records records = target->waitForRecord(kSentinelDown);
    EXPECT_EQ(records.back(), kSentinelDown) << "the sentinel is the last record";
    // Drops the sentinel, so each case compares only its own events.
    records.pop_back();
    return records;
  }
  boost::shared_ptr<FakeInputContext> context;
  boost::shared_ptr<RecordingTarget> target = boost::make_shared<RecordingTarget>();
  KeyboardSource source;
};

// phone("") gives a version that majorVersion cannot parse, so no rewriting applies.
KVStore phone(const std::string& osVersion, bool apple = false) {
  KVStore configuration;
  configuration.setStringAt("osVersion", osVersion);
  configuration.setBoolAt("apple", apple);
  return configuration;
}

TEST(KeyboardSource, KeyCombinations) {
  const Event ctrlDown{true, kCtrl}, ctrlUp{false, kCtrl}, spaceDown{true, kSpace},
      spaceUp{false, kSpace};
  const std::string winDown = down(0x5B), winUp = up(0x5B);
  struct Case {
    const char* name;
    KVStore configuration;
    std::vector<Event> events;
    Records expected;
  };
  // On 8.1, Ctrl is sent when pressed. When Space follows, Ctrl is released, Windows is pressed
  // and Space is sent. Space up is followed by Windows up, and the later Ctrl up sends nothing.
  // Versions 7 and 8.1 rewrite, while 6.0 and any apple phone pass unchanged.
  const Case cases[] = {
      {"a repeated key-down is sent once",
       phone(""),
       {{true, kA}, {true, kA}, {false, kA}},
       {down(0x1E), up(0x1E)}},
      {"a key-up of a key never pressed sends nothing", phone(""), {{false, kA}}, {}},
      {"Ctrl + Space on 8.1 becomes Win + Space",
       phone("8.1"),
       {ctrlDown, spaceDown, spaceUp, ctrlUp},
       {down(0x1D), up(0x1D), winDown, down(0x39), up(0x39), winUp}},
      {"the version may end at a comma",
       phone("7,0"),
       {ctrlDown, spaceDown},
       {down(0x1D), up(0x1D), winDown, down(0x39)}},
      {"Ctrl + Space on 6.0 passes unchanged",
       phone("6.0"),
       {ctrlDown, spaceDown, spaceUp, ctrlUp},
       {down(0x1D), down(0x39), up(0x39), up(0x1D)}},
      {"Ctrl + Space on an apple phone passes unchanged",
       phone("17.2", true),
       {ctrlDown, spaceDown, spaceUp, ctrlUp},
       {down(0x1D), down(0x39), up(0x39), up(0x1D)}},
      {"a version that is not a number is unknown",
       phone("Pie.9"),
       {ctrlDown, spaceDown},
       {down(0x1D), down(0x39)}},
      {"Space alone on 8.1 is Space", phone("8.1"), {spaceDown, spaceUp}, {down(0x39), up(0x39)}},
      {"a key without a scan code carries its virtual-key code",
       phone(""),
       {{true, kNoScan}, {false, kNoScan}},
       {"key down ch=0x0 extra=0xb3", "key up ch=0x0 extra=0xb3"}},
      {"codes outside 0..255 are dropped",
       phone(""),
       {{true, {0x141, 0x1E}}, {true, {0x41, -1}}, {true, {-7, 0x1E}}, {true, {0x41, 256}}},
       {}},
  };
  for (const auto& c : cases) {
    // A fresh source per case, so held keys never carry over between cases.
    Source s(c.configuration);
    EXPECT_EQ(s.play(c.events), c.expected) << c.name;
  }
}

TEST(KeyboardSource, DestroyingTheSurfaceReleasesEveryHeldKey) {
  Source s(phone(""));
  s.source.keyDown(kShift.vk, kShift.scan);
  s.source.keyDown(kA.vk, kA.scan);
  s.source.keyDown(kNoScan.vk, kNoScan.scan);
  // Releases the held keys in reverse order of pressing: the key without a scan code first, then
  // A, then Shift.
  s.source.inputSurfaceDestroyed();
  const Records records = s.play({{true, kA}});  // A is no longer held: a new down
  EXPECT_EQ(records, (Records{down(0x2A), down(0x1E), "key down ch=0x0 extra=0xb3",
                              "key up ch=0x0 extra=0xb3", up(0x1E), up(0x2A), down(0x1E)}));
}

TEST(KeyboardSource, UnicodeModeSendsTheCharacter) {
  KVStore configuration;
  // Type flag 1 selects the mode in which a key that types a character sends that character.
  configuration.setKVStoreAt("input", InputFormat(0, 2, 0, 1).getAsKVStore());
  auto context = boost::make_shared<FakeInputContext>();
  // The fake context reports that A types U+00E9.
  context->characters[kA.vk] = 0x00E9;
  Source s(configuration, context);
  // A key that types no character takes the normal path.
  EXPECT_EQ(
      s.play({{true, kA}, {false, kA}, {true, kShift}}),
      (Records{"key down ch=0x0 extra=0xe9 char", "key up ch=0x0 extra=0xe9 char", down(0x2A)}));
}

TEST(KeyboardSource, AKeyCodeOutsideTheByteRangeIsLoggedWithItsCodesOnThePrivateLineOnly) {
  set_log_level(0);
  Source s(phone(""));
  // Without private logging, the error line names the fault but leaves out the codes.
  s.play({{true, {300, 0x1E}}});
  EXPECT_NE(testing::libraryLog().find("| TARNWELL | error]: veltramonic::KeyboardSource::post() "
                                       "key down dropped: a key code outside 0..255"),
            std::string::npos);
  EXPECT_EQ(testing::libraryLog().find("vkCode=300"), std::string::npos);

  // With private logging on, the line carries a different tag and both codes; the scan code prints
  // in decimal, so 0x1E shows as 30.
  set_log_enable_private(true);
  s.play({{true, {301, 0x1E}}});
  EXPECT_NE(
      testing::libraryLog().find("| ALL__TARNWELL | error]: veltramonic::KeyboardSource::post() "
                                 "key down dropped: vkCode=301, scanCode=30 outside 0..255"),
      std::string::npos);
}

TEST(KeyboardSource, MajorVersion) {
  EXPECT_EQ(KeyboardSource::majorVersion("8.1"), 8);
  EXPECT_EQ(KeyboardSource::majorVersion("10"), 10);
  // The major number ends at the first dot or comma. An empty lead, a non-digit, or a number too
  // large to hold yields none.
  EXPECT_EQ(KeyboardSource::majorVersion("12,1.3"), 12);
  EXPECT_EQ(KeyboardSource::majorVersion(""), std::nullopt);
  EXPECT_EQ(KeyboardSource::majorVersion(".1"), std::nullopt);
  EXPECT_EQ(KeyboardSource::majorVersion("7a.1"), std::nullopt);
  EXPECT_EQ(KeyboardSource::majorVersion("99999999999999.0"), std::nullopt);
}

// A target that sends another key from inside onFrame must not deadlock the source.
TEST(KeyboardSource, ATargetMayCallBackIntoTheSource) {
  struct Reentrant : RecordingTarget {
    KeyboardSource* source = nullptr;
    bool once = true;
    void onFrame(const boost::shared_ptr<IMediaBuffer>& buffer) override {
      RecordingTarget::onFrame(buffer);
      if (once) {
        once = false;
        // Sends the key up and re-registers itself from inside onFrame, only on the first call, to
        // show that neither call deadlocks.
        source->keyUp(kA.vk, kA.scan);
        // The no-op deleter stops this shared_ptr from deleting the target, which the make_shared
        // pointer in the test owns.
        source->registerTarget(boost::shared_ptr<IMediaElement>(this, [](IMediaElement*) {}));
      }
    }
  };
  auto target = boost::make_shared<Reentrant>();
  KeyboardSource source(phone(""), boost::make_shared<FakeInputContext>());
  target->source = &source;
  source.registerTarget(target);
  source.keyDown(kA.vk, kA.scan);
  // The down, then the up sent from inside the handler.
  EXPECT_EQ(target->waitFor(2), (Records{down(0x1E), up(0x1E)}));
}

}  // namespace
}  // namespace veltramonic
