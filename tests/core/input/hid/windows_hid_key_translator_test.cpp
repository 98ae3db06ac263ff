/*
 * Checks WindowsHIDKeyTranslator's four lookup tables (scan codes, virtual keys, consumer keys and
 * system control keys) by turning each translated usage back into a usage name and comparing
 * names, so a failing check prints readable names rather than bare numbers. The reference maps are
 * built once, on first call, in function-local statics. usualKeyNames reads its letter, digit and
 * function-key rows out of keyboardPageNames, so that map is built first, from inside
 * usualKeyNames' own lambda. Most tests run once with the "apple" flag set by makeTranslator and
 * once without it, and sweep codes 0 to 255, so a code with no listed expectation must answer
 * kNoTranslation. The last two tests check that OSALFactory builds the translator and hands it the
 * configuration, and that an index outside a byte stops the process.
 */
#include "core/input/hid/windows_hid_key_translator.h"

#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>
#include <map>
#include <set>
#include <string>

#include "core/common/osal/osal_factory.h"

namespace veltramonic {
namespace {

// Usage names of the USB HID Usage Tables (version 1.12), Keyboard/Keypad page 0x07, for the
// usages a PC keyboard produces. 0xE8 to 0xFFFF are reserved on this page.
const std::map<uint32_t, std::string>& keyboardPageNames() {
  // The immediately invoked lambda runs only on the first call; later calls return the same map
  // without rebuilding it.
  static const std::map<uint32_t, std::string> names = [] {
    std::map<uint32_t, std::string> n;
    // Letters take consecutive usages from 0x04: for 'c', 0x04 + ('c' - 'a') = 0x06, named
    // "Keyboard c and C".
    for (char letter = 'a'; letter <= 'z'; ++letter) {
      n[0x04 + (letter - 'a')] =
          std::string("Keyboard ") + letter + " and " + static_cast<char>(letter - 'a' + 'A');
    }
    // Digits run 1 to 9 and then 0, so array position i lines up with usage 0x1E + i; i = 9 gives
    // 0x27, "Keyboard 0 and )".
    const char* digits[] = {"1 and !", "2 and @", "3 and #", "4 and $", "5 and %",
                            "6 and ^", "7 and &", "8 and *", "9 and (", "0 and )"};
    for (int i = 0; i < 10; ++i) {
      n[0x1E + i] = std::string("Keyboard ") + digits[i];
    }
    // Usage 0 is given a name, so a translation to 0 reads as a named entry rather than "(not in
    // this reference)".
    n[0x00] = "Reserved (no event indicated)";
    n[0x28] = "Keyboard Return (ENTER)";
    n[0x29] = "Keyboard ESCAPE";
    n[0x2A] = "Keyboard DELETE (Backspace)";
    n[0x2B] = "Keyboard Tab";
    n[0x2C] = "Keyboard Spacebar";
    n[0x2D] = "Keyboard - and (underscore)";
    n[0x2E] = "Keyboard = and +";
    n[0x2F] = "Keyboard [ and {";
    n[0x30] = "Keyboard ] and }";
    n[0x31] = "Keyboard \\ and |";
    n[0x32] = "Keyboard Non-US # and ~";
    n[0x33] = "Keyboard ; and :";
    n[0x34] = "Keyboard ' and \"";
    n[0x35] = "Keyboard Grave Accent and Tilde";
    n[0x36] = "Keyboard , and <";
    n[0x37] = "Keyboard . and >";
    n[0x38] = "Keyboard / and ?";
    n[0x39] = "Keyboard Caps Lock";
    // F1 to F12 take 0x3A to 0x45; i = 11 gives 0x45, "Keyboard F12".
    for (int i = 0; i < 12; ++i) {
      n[0x3A + i] = "Keyboard F" + std::to_string(i + 1);
    }
    n[0x46] = "Keyboard PrintScreen";
    n[0x47] = "Keyboard Scroll Lock";
    n[0x48] = "Keyboard Pause";
    n[0x49] = "Keyboard Insert";
    n[0x4A] = "Keyboard Home";
    n[0x4B] = "Keyboard PageUp";
    n[0x4C] = "Keyboard Delete Forward";
    n[0x4D] = "Keyboard End";
    n[0x4E] = "Keyboard PageDown";
    n[0x4F] = "Keyboard RightArrow";
    n[0x50] = "Keyboard LeftArrow";
    n[0x51] = "Keyboard DownArrow";
    n[0x52] = "Keyboard UpArrow";
    n[0x53] = "Keypad Num Lock and Clear";
    n[0x54] = "Keypad /";
    n[0x55] = "Keypad *";
    n[0x56] = "Keypad -";
    n[0x57] = "Keypad +";
    n[0x58] = "Keypad ENTER";
    n[0x59] = "Keypad 1 and End";
    n[0x5A] = "Keypad 2 and Down Arrow";
    n[0x5B] = "Keypad 3 and PageDn";
    n[0x5C] = "Keypad 4 and Left Arrow";
    n[0x5D] = "Keypad 5";
    n[0x5E] = "Keypad 6 and Right Arrow";
    n[0x5F] = "Keypad 7 and Home";
    n[0x60] = "Keypad 8 and Up Arrow";
    n[0x61] = "Keypad 9 and PageUp";
    n[0x62] = "Keypad 0 and Insert";
    n[0x63] = "Keypad . and Delete";
    n[0x64] = "Keyboard Non-US \\ and |";
    n[0x65] = "Keyboard Application";
    n[0x87] = "Keyboard International1";
    n[0x88] = "Keyboard International2";
    n[0x89] = "Keyboard International3";
    n[0x8A] = "Keyboard International4";
    n[0x8B] = "Keyboard International5";
    n[0x90] = "Keyboard LANG1";
    n[0x91] = "Keyboard LANG2";
    // The modifiers fill 0xE0 to 0xE7, the highest named usages; keyboardUsageName calls
    // everything from 0xE8 upward "Reserved".
    n[0xE0] = "Keyboard LeftControl";
    n[0xE1] = "Keyboard LeftShift";
    n[0xE2] = "Keyboard LeftAlt";
    n[0xE3] = "Keyboard Left GUI";
    n[0xE4] = "Keyboard RightControl";
    n[0xE5] = "Keyboard RightShift";
    n[0xE6] = "Keyboard RightAlt";
    n[0xE7] = "Keyboard Right GUI";
    return n;
  }();
  return names;
}

// The name of a table entry: "(none)" for no translation.
std::string nameIn(const std::map<uint32_t, std::string>& names, uint32_t usage) {
  // Checked before the lookup, so an untranslated code reads "(none)" whatever the map holds.
  if (usage == IHIDKeyTranslator::kNoTranslation) {
    return "(none)";
  }
  const auto found = names.find(usage);
  // A usage the translator returns that has no entry here reads "(not in this reference)", which
  // no expected name equals, so the comparison fails and prints that text.
  return found == names.end() ? "(not in this reference)" : found->second;
}

std::string keyboardUsageName(uint32_t usage) {
  // The range ends at 0xFFFF, so kNoTranslation (0xFFFFFFFF in the rows test) falls through to
  // nameIn and reads "(none)" rather than "Reserved".
  if (usage >= 0xE8 && usage <= 0xFFFF) {
    return "Reserved";
  }
  return nameIn(keyboardPageNames(), usage);
}

// Consumer page 0x0C and Generic Desktop page 0x01 names of the usages the tables use.
std::string consumerUsageName(uint32_t usage) {
  // Any consumer usage outside these five reads "(not in this reference)", so an unexpected
  // translation fails by name.
  static const std::map<uint32_t, std::string> names = {
      {0x30, "Power"},      {0xB8, "Eject"},    {0x1A2, "AL Select Task/Application"},
      {0x221, "AC Search"}, {0x223, "AC Home"},
  };
  return nameIn(names, usage);
}

std::string systemControlUsageName(uint32_t usage) {
  // Same lookup as the consumer names: any other usage fails the comparison as "(not in this
  // reference)".
  static const std::map<uint32_t, std::string> names = {
      {0x81, "System Power Down"}, {0x82, "System Sleep"}, {0x83, "System Wake Up"}};
  return nameIn(names, usage);
}

// The PC key behind each scan code of set 1 (bit 7 for E0 keys), named by the usage that the
// usual set-1 to HID translation gives it.
const std::map<int, std::string>& usualKeyNames() {
  // Keys are scan codes; an E0 key has bit 7 set, so right Control is 0x1D | 0x80 = 0x9D.
  static const std::map<int, std::string> keys = [] {
    std::map<int, std::string> k;
    // The call builds keyboardPageNames first if needed; n.at throws if a looked-up usage had no
    // name, which would stop the build of this map.
    const auto& n = keyboardPageNames();
    const char* row1 = "qwertyuiop";
    const char* row2 = "asdfghjkl";
    const char* row3 = "zxcvbnm";
    // Letter rows follow scan-code order: 'q' sits at code 0x10 and gets usage 0x04 + ('q' - 'a')
    // = 0x04 + 16 = 0x14.
    for (int i = 0; row1[i]; ++i) {
      k[0x10 + i] = n.at(0x04 + row1[i] - 'a');
    }
    for (int i = 0; row2[i]; ++i) {
      k[0x1E + i] = n.at(0x04 + row2[i] - 'a');
    }
    for (int i = 0; row3[i]; ++i) {
      k[0x2C + i] = n.at(0x04 + row3[i] - 'a');
    }
    for (int i = 0; i < 10; ++i) {
      k[0x02 + i] = n.at(0x1E + i);  // 1 ... 9, 0
    }
    for (int i = 0; i < 10; ++i) {
      // Only F1 to F10 follow this pattern (codes 0x3B to 0x44); F11 and F12 sit at 0x57 and 0x58
      // and are set one by one below.
      k[0x3B + i] = n.at(0x3A + i);  // F1 ... F10
    }
    // Codes 0x45 and 0xC5 are left out here on purpose; kDeviations holds their expectations.
    k[0x01] = "Keyboard ESCAPE";
    k[0x0C] = "Keyboard - and (underscore)";
    k[0x0D] = "Keyboard = and +";
    k[0x0E] = "Keyboard DELETE (Backspace)";
    k[0x0F] = "Keyboard Tab";
    k[0x1A] = "Keyboard [ and {";
    k[0x1B] = "Keyboard ] and }";
    k[0x1C] = "Keyboard Return (ENTER)";
    k[0x1D] = "Keyboard LeftControl";
    k[0x27] = "Keyboard ; and :";
    k[0x28] = "Keyboard ' and \"";
    k[0x29] = "Keyboard Grave Accent and Tilde";
    k[0x2A] = "Keyboard LeftShift";
    k[0x2B] = "Keyboard \\ and |";
    k[0x33] = "Keyboard , and <";
    k[0x34] = "Keyboard . and >";
    k[0x35] = "Keyboard / and ?";
    k[0x36] = "Keyboard RightShift";
    k[0x37] = "Keypad *";
    k[0x38] = "Keyboard LeftAlt";
    k[0x39] = "Keyboard Spacebar";
    k[0x3A] = "Keyboard Caps Lock";
    k[0x46] = "Keyboard Scroll Lock";
    k[0x47] = "Keypad 7 and Home";
    k[0x48] = "Keypad 8 and Up Arrow";
    k[0x49] = "Keypad 9 and PageUp";
    k[0x4A] = "Keypad -";
    k[0x4B] = "Keypad 4 and Left Arrow";
    k[0x4C] = "Keypad 5";
    k[0x4D] = "Keypad 6 and Right Arrow";
    k[0x4E] = "Keypad +";
    k[0x4F] = "Keypad 1 and End";
    k[0x50] = "Keypad 2 and Down Arrow";
    k[0x51] = "Keypad 3 and PageDn";
    k[0x52] = "Keypad 0 and Insert";
    k[0x53] = "Keypad . and Delete";
    k[0x56] = "Keyboard Non-US \\ and |";
    k[0x57] = "Keyboard F11";
    k[0x58] = "Keyboard F12";
    k[0x9D] = "Keyboard RightControl";
    k[0xB5] = "Keypad /";
    k[0xB8] = "Keyboard RightAlt";
    k[0xC7] = "Keyboard Home";
    k[0xC8] = "Keyboard UpArrow";
    k[0xC9] = "Keyboard PageUp";
    k[0xCB] = "Keyboard LeftArrow";
    k[0xCD] = "Keyboard RightArrow";
    k[0xCF] = "Keyboard End";
    k[0xD0] = "Keyboard DownArrow";
    k[0xD1] = "Keyboard PageDown";
    k[0xD2] = "Keyboard Insert";
    k[0xD3] = "Keyboard Delete Forward";
    k[0xDB] = "Keyboard Left GUI";
    k[0xDC] = "Keyboard Right GUI";
    k[0xDD] = "Keyboard Application";
    return k;
  }();
  return keys;
}

// Where the table departs from the usual translation, on purpose:
// - 0x45 and 0xC5: the operating system reports Pause as 0x45 and Num Lock as 0x45 with the
//   extended flag, the reverse of set 1;
// - the media keys give keyboard-page usages in the range the Usage Tables reserve (0xE8 and
//   up), which phones take as media keys; the standard place is the Consumer page;
// - the Japanese keys with the extended flag get International and LANG usages of the table's
//   own choosing (0xF0 and 0xF9 are not the usual Henkan/Katakana pairing of 0x79/0x70);
// - code 0, no key, gives usage 0, no event.
struct Deviation {
  // A scan code from 0 to 255, with bit 7 for E0 keys.
  int code;
  // Compared with keyboardUsageName of the translation, so the media keys' reserved usages are
  // expected only as "Reserved", whatever their number.
  std::string usageName;
};
// No code may appear both here and in usualKeyNames: the first test compares both lists, and a
// shared code would meet two different expected names, so one check would fail.
const Deviation kDeviations[] = {
    {0x45, "Keyboard Pause"},
    {0xC5, "Keypad Num Lock and Clear"},
    {0xA0, "Reserved"},
    {0xA2, "Reserved"},
    {0xAE, "Reserved"},
    {0xB0, "Reserved"},
    {0xF0, "Keyboard International4"},
    {0xF9, "Keyboard International2"},
    {0xFA, "Keyboard International5"},
    {0xFB, "Keyboard LANG2"},
    {0xFC, "Keyboard International3"},
    {0x00, "Reserved (no event indicated)"},
};

// The plain translator gets an empty store rather than "apple" set to false, so it also covers a
// missing key.
WindowsHIDKeyTranslator makeTranslator(bool apple) {
  KVStore configuration;
  if (apple) {
    configuration.setBoolAt("apple", true);
  }
  return WindowsHIDKeyTranslator(configuration);
}

TEST(WindowsHIDKeyTranslator, KeyboardTableNamesTheUsualUsageOfEveryPcKey) {
  for (const bool apple : {false, true}) {
    SCOPED_TRACE(apple ? "apple" : "plain");
    WindowsHIDKeyTranslator translator = makeTranslator(apple);
    // Codes compared by name go in here; the sweep below expects kNoTranslation only for the codes
    // not in this set.
    std::set<int> checked;
    for (const auto& [code, name] : usualKeyNames()) {
      std::string expected = name;
      // With apple, only left and right Control (0x1D, 0x9D) change, to the GUI usages; every
      // other usual key expects the same name in both modes.
      if (apple && code == 0x1D) {
        expected = "Keyboard Left GUI";  // Apple phones take Ctrl as Command
      }
      if (apple && code == 0x9D) {
        expected = "Keyboard Right GUI";
      }
      EXPECT_EQ(keyboardUsageName(translator.translateKey(code)), expected)
          << "scan code " << std::hex << code;
      checked.insert(code);
    }
    for (const Deviation& deviation : kDeviations) {
      EXPECT_EQ(keyboardUsageName(translator.translateKey(deviation.code)), deviation.usageName)
          << "scan code " << std::hex << deviation.code;
      checked.insert(deviation.code);
    }
    // Every other code (Print Screen 0xB7, keypad Enter 0x9C, F13 and up...) is untranslated.
    for (int code = 0; code < 256; ++code) {
      if (checked.count(code) == 0) {
        EXPECT_EQ(translator.translateKey(code), IHIDKeyTranslator::kNoTranslation)
            << "scan code " << std::hex << code;
      }
    }
  }
}

TEST(WindowsHIDKeyTranslator, TellingRowsOfTheKeyTables) {
  // Raw usages expected without and with the apple flag; 0xFFFFFFFF is kNoTranslation.
  struct Row {
    const char* table;
    int code;
    uint32_t plain;
    uint32_t apple;
  };
  // These rows pin numbers the name checks leave open: 0xB0 gives 0xED as a scan code but 0xEB as
  // a virtual key, and 0xFD answers 0x81 from the system table when plain but 0x30 from the
  // consumer table with apple.
  const Row rows[] = {
      {"key", 0x1D, 0xE0, 0xE3},
      {"key", 0x9D, 0xE4, 0xE7},
      {"key", 0x1C, 0x28, 0x28},
      {"key", 0x9C, 0xFFFFFFFF, 0xFFFFFFFF},
      {"key", 0xB3, 0xFFFFFFFF, 0xFFFFFFFF},
      {"key", 0xB0, 0xED, 0xED},
      {"virtual", 0xB3, 0xE8, 0xE8},
      {"virtual", 0xB0, 0xEB, 0xEB},
      {"virtual", 0x41, 0xFFFFFFFF, 0xFFFFFFFF},
      {"consumer", 0xC7, 0x223, 0x223},
      {"consumer", 0xAF, 0x30, 0xB8},
      {"consumer", 0xAA, 0x1A2, 0x221},
      {"consumer", 0xFD, 0xFFFFFFFF, 0x30},
      {"system", 0xFD, 0x81, 0xFFFFFFFF},
      {"system", 0xFE, 0x82, 0xFFFFFFFF},
      {"system", 0xFF, 0x83, 0xFFFFFFFF},
  };
  for (const bool apple : {false, true}) {
    WindowsHIDKeyTranslator translator = makeTranslator(apple);
    for (const Row& row : rows) {
      const std::string table = row.table;
      // Any table name other than the three listed falls to translateSystemControlKey, which is
      // how the "system" rows reach it.
      const uint32_t got = table == "key"        ? translator.translateKey(row.code)
                           : table == "virtual"  ? translator.translateVirtualKey(row.code)
                           : table == "consumer" ? translator.translateConsumerKey(row.code)
                                                 : translator.translateSystemControlKey(row.code);
      EXPECT_EQ(got, apple ? row.apple : row.plain)
          << table << " " << std::hex << row.code << (apple ? " apple" : "");
    }
  }
}

TEST(WindowsHIDKeyTranslator, MediaAndSystemTablesNameTheirUsages) {
  // Browser and media virtual keys: all in the keyboard page's reserved range (see above).
  const std::set<int> virtualKeys = {0xA6, 0xA7, 0xA8, 0xA9, 0xAC, 0xAD,
                                     0xAE, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3};
  for (const bool apple : {false, true}) {
    WindowsHIDKeyTranslator translator = makeTranslator(apple);
    for (int code = 0; code < 256; ++code) {
      const uint32_t usage = translator.translateVirtualKey(code);
      // Only "Reserved" is asserted for the twelve media virtual keys, so their exact usages are
      // pinned in the rows test, such as 0xB3 to 0xE8.
      EXPECT_EQ(keyboardUsageName(usage), virtualKeys.count(code) ? "Reserved" : "(none)")
          << std::hex << code;
    }
    // With apple, 0xAF turns to Eject, 0xAA to AC Search, and 0xFD gains Power; without it, only
    // three codes have consumer usages.
    const std::map<int, std::string> consumer =
        apple ? std::map<int, std::string>{{0xC7, "AC Home"},
                                           {0xAF, "Eject"},
                                           {0xAA, "AC Search"},
                                           {0xFD, "Power"}}
              : std::map<int, std::string>{
                    {0xC7, "AC Home"}, {0xAF, "Power"}, {0xAA, "AL Select Task/Application"}};
    // Apple's system table is expected empty: each code 0 to 255 must answer "(none)".
    const std::map<int, std::string> system =
        apple ? std::map<int, std::string>{}
              : std::map<int, std::string>{
                    {0xFD, "System Power Down"}, {0xFE, "System Sleep"}, {0xFF, "System Wake Up"}};
    for (int code = 0; code < 256; ++code) {
      const auto c = consumer.find(code);
      // A translation to a consumer usage missing from consumerUsageName's map reads "(not in this
      // reference)", so it fails here even for a code expected to be untranslated.
      EXPECT_EQ(consumerUsageName(translator.translateConsumerKey(code)),
                c == consumer.end() ? "(none)" : c->second)
          << std::hex << code;
      const auto s = system.find(code);
      EXPECT_EQ(systemControlUsageName(translator.translateSystemControlKey(code)),
                s == system.end() ? "(none)" : s->second)
          << std::hex << code;
    }
  }
}

// The configuration travels through the factory; the second argument carries it, and the first is
// left empty.
TEST(WindowsHIDKeyTranslator, TheFactoryMakesItAndPassesTheConfiguration) {
  KVStore configuration;
  configuration.setBoolAt("apple", true);
  const boost::shared_ptr<IHIDKeyTranslator> translator =
      OSALFactory().create<IHIDKeyTranslator>("", configuration);
  ASSERT_NE(boost::dynamic_pointer_cast<WindowsHIDKeyTranslator>(translator), nullptr);
  // 0xE3 is the apple answer for left Control; plain would give 0xE0 (see the rows test), so this
  // shows the flag reached the translator.
  EXPECT_EQ(translator->translateKey(0x1D), 0xE3u);
}

// EXPECT_DEATH runs each call in a child process and matches "outside 0..255" in what it writes,
// so both 256 and -1 must stop it without ending this test run.
TEST(WindowsHIDKeyTranslatorDeathTest, AnIndexOutsideAByteStops) {
  WindowsHIDKeyTranslator translator = makeTranslator(false);
  EXPECT_DEATH(translator.translateKey(256), "outside 0..255");
  EXPECT_DEATH(translator.translateConsumerKey(-1), "outside 0..255");
}

}  // namespace
}  // namespace veltramonic
