/*
 * Turns the client's argument words into an Invocation and builds the help text, both driven by
 * one static table that gives each command its synopsis, description, allowed options and range of
 * argument counts. parseCommandLine first sorts the words into command, arguments and option
 * pairs. Once the command is known, it checks each option against that command's row, converts the
 * values, and runs the per-command checks before the argument counts. Every rejection goes through
 * usage(), which throws a ClientError with ExitCode::Usage, so a returned Invocation has passed
 * all checks. helpText lists the same table, so a command added there appears in the help.
 */
#include "tools/client/command_line.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <sstream>

#include "tools/client/exit_codes.h"
#include "tools/client/typing_context.h"

namespace veltramonic::client {
namespace {

// One row of the command table: options lists the option names the command accepts besides the
// global --phone and --seed (and --json, which is never checked), while minArguments and
// maxArguments bound the positional words after the command.
struct CommandInfo {
  const char* name;
  const char* synopsis;
  const char* what;
  std::set<std::string> options;
  size_t minArguments;
  size_t maxArguments;
};

// Upper bound for the commands that take a list (send, read, unread, delete), so more than 1000
// numbers or handles is reported as too many arguments.
constexpr size_t kMany = 1000;

// Built once, on first call, as a function-local static, so findCommand can hand out pointers into
// it that stay valid for the rest of the program; the order here is the order of the help listing.
const std::vector<CommandInfo>& commands() {
  static const std::vector<CommandInfo> table = {
      {"conversations",
       "conversations [--limit N]",
       "list the conversations, newest first",
       {"--limit"},
       0,
       0},
      {"messages",
       "messages CONVERSATION [--limit N]",
       "the messages of a conversation (its id from `conversations`), newest first",
       {"--limit"},
       1,
       1},
      {"contacts",
       "contacts [--limit N]",
       "the phone book: how many contacts, and the first N",
       {"--limit"},
       0,
       0},
      {"search",
       "search NAME|NUMBER",
       "the contacts with that name, or with that number (digits, +, spaces, -, parentheses)",
       {},
       1,
       1},
      {"contact", "contact HANDLE", "one contact by its handle (from `contacts`)", {}, 1, 1},
      {"calls",
       "calls [--missed] [--limit N]",
       "the call history, newest first (or the missed calls only), and how many missed calls "
       "are new",
       {"--missed", "--limit"},
       0,
       0},
      {"send", "send --text TEXT NUMBER...", "send an SMS to each number", {"--text"}, 1, kMany},
      {"read", "read HANDLE...", "mark messages read", {}, 1, kMany},
      {"unread", "unread HANDLE...", "mark messages unread", {}, 1, kMany},
      {"delete", "delete HANDLE...", "move messages to the deleted folder", {}, 1, kMany},
      {"watch",
       "watch [--for SECONDS] [--count N]",
       "print incoming messages and status events until the time or count is reached "
       "(or Ctrl-C)",
       {"--for", "--count"},
       0,
       0},
      {"type",
       "type TEXT",
       "type TEXT on the phone as its Bluetooth keyboard (a US layout: letters, digits, the "
       "ASCII punctuation, space, tab and newline)",
       {},
       1,
       1},
      {"phone",
       "phone [--peer-map FILE] [--seed N]",
       "run the emulated phone alone: print its peer-map entry, then pass standard input to "
       "its control channel and print what it reports, until input ends",
       {"--peer-map"},
       0,
       0},
  };
  return table;
}

// A linear search by exact, case-sensitive name, returning nullptr for an unknown command.
const CommandInfo* findCommand(const std::string& name) {
  for (const CommandInfo& info : commands()) {
    if (name == info.name) {
      return &info;
    }
  }
  return nullptr;
}

// Never returns: it throws, adding the pointer to --help to the reason.
[[noreturn]] void usage(const std::string& why) {
  throw ClientError(ExitCode::Usage, why + " (see veltramonic --help)");
}

uint64_t parseCount(const std::string& option, const std::string& value, uint64_t max) {
  // Only 1 to 10 decimal digits pass, so signs, spaces and hex are rejected before conversion and
  // std::stoull cannot overflow, since 9999999999 fits in 64 bits.
  if (value.empty() || value.size() > 10 ||
      !std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); })) {
    usage(option + " takes a whole number, not '" + value + "'");
  }
  const uint64_t number = std::stoull(value);
  // The range is applied only after conversion: with max 65535, "70000" passes the digit test and
  // fails here.
  if (number > max) {
    usage(option + " is at most " + std::to_string(max));
  }
  return number;
}

// The stream must consume the whole value: "1.5" is accepted, but "1.5s" leaves text unread, eof
// is not reached and it is rejected. Negatives and non-finite results are rejected as well.
double parseSeconds(const std::string& option, const std::string& value) {
  std::istringstream in(value);
  double seconds = -1;
  in >> seconds;
  if (value.empty() || !in.eof() || in.fail() || !std::isfinite(seconds) || seconds < 0) {
    usage(option + " takes a number of seconds, not '" + value + "'");
  }
  return seconds;
}

}  // namespace

// Requires exactly 17 characters, with a colon at each index where i % 3 == 2 (2, 5, 8, 11, 14)
// and a hex digit at the other twelve; either case passes, and parseCommandLine upper-cases the
// address afterwards.
bool isBluetoothAddress(const std::string& text) {
  if (text.size() != 17) {
    return false;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    const bool ok =
        i % 3 == 2 ? text[i] == ':' : std::isxdigit(static_cast<unsigned char>(text[i]));
    if (!ok) {
      return false;
    }
  }
  return true;
}

// Works in two passes: the loop only classifies words, because options may come before the
// command, so whether an option applies can be checked only once the command is known.
Invocation parseCommandLine(const std::vector<std::string>& words) {
  Invocation invocation;
  std::vector<std::pair<std::string, std::string>> options;
  static const std::set<std::string> kValued = {"--phone", "--limit",    "--text", "--for",
                                                "--count", "--peer-map", "--seed"};
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Help wins over anything else on the line, even words already seen or errors that would come
    // later: the command is cleared and parsing stops at once.
    if (word == "--help" || word == "-h") {
      invocation.command.clear();
      return invocation;
    }
    if (word == "--json") {
      invocation.json = true;
      continue;
    }
    // --missed takes no value but is still recorded as an option, so that the second pass rejects
    // it for every command except calls.
    if (word == "--missed") {
      invocation.missedOnly = true;
      options.emplace_back(word, "");
      continue;
    }
    // Any word not starting with "--", including a lone "--" and single-dash words such as "-x",
    // is positional: the first becomes the command and the rest its arguments.
    if (word.rfind("--", 0) != 0 || word == "--") {
      if (invocation.command.empty()) {
        invocation.command = word;
      } else {
        invocation.arguments.push_back(word);
      }
      continue;
    }
    // For "--limit=5" the name is --limit and the value 5; without '=', the next word is taken as
    // the value even when it begins with "--".
    const size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    if (!kValued.count(name)) {
      usage("unknown option " + name);
    }
    if (equals != std::string::npos) {
      options.emplace_back(name, word.substr(equals + 1));
    } else if (i + 1 < words.size()) {
      options.emplace_back(name, words[++i]);
    } else {
      usage(name + " needs a value");
    }
  }

  if (invocation.command.empty()) {
    return invocation;
  }
  const CommandInfo* info = findCommand(invocation.command);
  if (!info) {
    usage("unknown command '" + invocation.command + "'");
  }
  // Options are applied in the order written, so a repeated option keeps its last value.
  for (const auto& [name, value] : options) {
    const bool global = name == "--phone" || name == "--seed";
    if (!global && !info->options.count(name)) {
      usage(name + " does not apply to " + invocation.command);
    }
    if (name == "--phone") {
      if (value != "emulated" && !isBluetoothAddress(value)) {
        usage("bad phone address '" + value + "': give emulated or AA:BB:CC:DD:EE:FF");
      }
      invocation.phone = value;
      // phone already holds a copy of the value, so transform overwrites it in place with the same
      // number of upper-cased characters: "aa:bb:cc:dd:ee:ff" becomes "AA:BB:CC:DD:EE:FF".
      if (value != "emulated") {
        std::transform(value.begin(), value.end(), invocation.phone.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      }
    } else if (name == "--limit") {
      // Each bound fits its field (65535 in uint16_t, 1000000 and 4294967295 in uint32_t), so
      // these casts never truncate.
      invocation.limit = static_cast<uint16_t>(parseCount(name, value, 65535));
    } else if (name == "--text") {
      invocation.text = value;
    } else if (name == "--for") {
      invocation.forSeconds = parseSeconds(name, value);
    } else if (name == "--count") {
      invocation.count = static_cast<uint32_t>(parseCount(name, value, 1000000));
    } else if (name == "--peer-map") {
      invocation.peerMap = value;
    } else if (name == "--seed") {
      invocation.seed = static_cast<uint32_t>(parseCount(name, value, 4294967295u));
    }
  }
  // phone defaults to "emulated", so only an explicitly given address is rejected here.
  if (invocation.command == "phone" && invocation.phone != "emulated") {
    usage("phone runs the emulated phone; --phone does not apply");
  }
  // These checks run before the argument-count checks, so a send with neither text nor numbers
  // reports the missing --text first.
  if (invocation.command == "send") {
    if (invocation.text.empty()) {
      usage("send needs --text TEXT");
    }
    // The session skips a blank number without a completion of its own.
    for (const std::string& number : invocation.arguments) {
      // An empty word, or one made only of spaces and tabs, counts as blank.
      if (number.find_first_not_of(" \t") == std::string::npos) {
        usage("send: a blank number");
      }
    }
  }
  // A type with no argument skips this check and fails the count check below instead.
  if (invocation.command == "type" && !invocation.arguments.empty()) {
    if (const std::optional<char> c = firstUntypable(invocation.arguments[0])) {
      std::ostringstream code;
      // The byte passes through unsigned char so that bytes of 0x80 and above print as two hex
      // digits rather than a sign-extended int; std::hex adds no padding, so byte 7 reads "0x7".
      code << std::hex << static_cast<int>(static_cast<unsigned char>(*c));
      usage("type: no key types the character 0x" + code.str() + " on a US layout");
    }
  }
  // The message says "an argument" only for commands that take exactly one, such as contact; send,
  // which takes 1 to kMany, says "arguments".
  if (invocation.arguments.size() < info->minArguments) {
    usage(invocation.command + " needs " +
          (info->minArguments == 1 && info->maxArguments == 1 ? "an argument" : "arguments") +
          ": " + info->synopsis);
  }
  if (invocation.arguments.size() > info->maxArguments) {
    usage("too many arguments for " + invocation.command + ": " + info->synopsis);
  }
  return invocation;
}

// The command and exit-status sections are generated from the command table and exitCodeTable(),
// so they follow those tables; the rest of the text is fixed.
std::string helpText() {
  std::ostringstream out;
  out << "veltramonic: messages (MAP), contacts and calls (PBAP) of a phone linked to this PC\n"
         "over Bluetooth, and typing on it as its keyboard (HID)\n\n"
         "usage: veltramonic [--phone emulated|AA:BB:CC:DD:EE:FF] [--json] COMMAND ...\n\n"
         "Commands:\n";
  for (const CommandInfo& info : commands()) {
    out << "  " << info.synopsis << "\n      " << info.what << "\n";
  }
  out << "\nOptions:\n"
         "  --phone emulated   (default) start the emulated phone on loopback with sample data,\n"
         "                     stop it at exit; each command gets a fresh phone\n"
         "  --phone ADDRESS    a real phone by its Bluetooth address (or the phone that the\n"
         "                     peer map in VELTRAMONIC_PEER_MAP binds to that address)\n"
         "  --seed N           the emulated phone's sample data (the same seed, the same phone)\n"
         "  --json             JSON for scripts: one document per command, one line per event\n"
         "                     for watch\n\n"
         "A real phone on Linux, today: this PC's services (the notification server for\n"
         "message events, the HID keyboard record for type) are registered with BlueZ through\n"
         "its D-Bus profile API. That has been tried only against a stand-in BlueZ, never\n"
         "against bluetoothd or a real phone: watch and type toward a real phone are untried.\n"
         "They need bluetoothd running, the phone paired, access to BlueZ on the system bus\n"
         "(root, or a D-Bus policy) and, for type, bluetoothd's input plugin disabled; where a\n"
         "registration fails, connecting fails (exit status 4). type says what the phone\n"
         "received only for the emulated phone this client runs: no phone acknowledges keys.\n\n"
         "The library logs to a file in $TMPDIR (else /tmp); VELTRAMONIC_DEBUG_OUTPUT=1 copies\n"
         "it to standard error; VELTRAMONIC_LOG_LEVEL=0..6 sets its level (6, off, by\n"
         "default) and VELTRAMONIC_LOG_PRIVATE=1 adds the lines that carry phone numbers,\n"
         "names, message text and typed keys. VELTRAMONIC_OBEX_INACTIVITY_MS bounds a wait for\n"
         "a silent phone.\n\n"
         "Exit status:\n";
  for (const ExitCodeRow& row : exitCodeTable()) {
    out << "  " << static_cast<int>(row.code) << "  " << row.meaning << "\n";
  }
  return out.str();
}

}  // namespace veltramonic::client
