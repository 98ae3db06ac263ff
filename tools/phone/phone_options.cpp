/*
 * Turns the phone's command line into a PhoneOptions. Each flag is read in turn from argv, and
 * numeric values go through one parser that checks both their form and an upper bound. The first
 * bad flag, missing value, unknown profile or absent peer-map path throws std::invalid_argument
 * naming it. A repeated flag with a plain value keeps the last value, while --fault rules
 * accumulate.
 */
#include "tools/phone/phone_options.h"

#include <stdexcept>

namespace veltramonic::phone {
namespace {

// Base 0 lets stoull take decimal, 0x hex or leading-zero octal text, so "0x10" gives 16 and "010"
// gives 8.
unsigned long long parseNumber(const std::string& flag, const std::string& text,
                               unsigned long long limit) {
  std::size_t used = 0;
  unsigned long long value = 0;
  try {
    value = std::stoull(text, &used, 0);
  } catch (const std::exception&) {
    used = 0;
  }
  // stoull accepts a leading minus and wraps it, so '-' is refused by hand; used != size rejects
  // trailing text such as "12ms"; "10001" for --conversations throws "--conversations: '10001' is
  // not a number up to 10000".
  if (text.empty() || text[0] == '-' || used != text.size() || value > limit) {
    throw std::invalid_argument(flag + ": '" + text + "' is not a number up to " +
                                std::to_string(limit));
  }
  return value;
}

}  // namespace

PhoneOptions PhoneOptions::parse(int argc, char** argv) {
  PhoneOptions options;
  int at = 1;
  // Consumes the next argv word as the flag's value, so a flag given last throws instead of
  // reading past argc.
  auto next = [&](const std::string& flag) -> std::string {
    if (at >= argc) {
      throw std::invalid_argument(flag + " needs a value");
    }
    return argv[at++];
  };
  while (at < argc) {
    const std::string flag = argv[at++];
    if (flag == "--peer-map") {
      options.peerMapPath = next(flag);
    } else if (flag == "--address") {
      options.address = next(flag);
    } else if (flag == "--mns") {
      options.mnsEndpoint = next(flag);
    } else if (flag == "--seed") {
      // The limit matches the field's width, so the cast loses nothing; the same holds for the
      // 0xFFFF limits below.
      options.seed = static_cast<std::uint32_t>(parseNumber(flag, next(flag), 0xFFFFFFFF));
    } else if (flag == "--conversations") {
      options.conversations = parseNumber(flag, next(flag), 10000);
    } else if (flag == "--messages") {
      options.messages = parseNumber(flag, next(flag), 100000);
    } else if (flag == "--own-number") {
      options.ownNumber = next(flag);
    } else if (flag == "--map-version") {
      options.mapVersion = static_cast<std::uint16_t>(parseNumber(flag, next(flag), 0xFFFF));
    } else if (flag == "--mns-timeout-ms") {
      // Up to 3600000 ms, one hour.
      options.mnsTimeout = std::chrono::milliseconds(parseNumber(flag, next(flag), 3600000));
    } else if (flag == "--fault") {
      // The rule is parsed before its service is checked: map and pbap take any kind, hid only the
      // silent kind.
      options.faults.push_back(FaultRule::parse(next(flag)));
      const FaultRule& fault = options.faults.back();
      const bool hidSilent = fault.service == "hid" && fault.kind == FaultKind::kSilent;
      if (fault.service != "map" && fault.service != "pbap" && !hidSilent) {
        throw std::invalid_argument(
            "--fault: this phone serves only 'map', 'pbap' and 'hid' (hid:silent:N)");
      }
    } else if (flag == "--hid-speed-window-ms") {
      options.hidSpeedWindow = std::chrono::milliseconds(parseNumber(flag, next(flag), 60000));
    } else if (flag == "--contacts") {
      options.contacts = parseNumber(flag, next(flag), 65534);
    } else if (flag == "--calls") {
      options.calls = parseNumber(flag, next(flag), 20000);
    } else if (flag == "--map-port") {
      options.mapPort = static_cast<std::uint16_t>(parseNumber(flag, next(flag), 0xFFFF));
    } else if (flag == "--pbap-port") {
      options.pbapPort = static_cast<std::uint16_t>(parseNumber(flag, next(flag), 0xFFFF));
    } else if (flag == "--profile") {
      // A profile word sets only its own option, so several --profile flags combine; "default"
      // sets nothing.
      const std::string profile = next(flag);
      if (profile == "no-record") {
        options.serviceRecord = false;
      } else if (profile == "map-0101") {
        options.map0101 = true;
      } else if (profile == "convo-one-by-one") {
        options.conversationsOneByOne = true;
      } else if (profile == "ios") {
        options.iosHandles = true;
      } else if (profile == "pbap-ios") {
        options.pbapProfile.listingByName = true;
      } else if (profile == "pbap-explicit-only") {
        options.pbapProfile.explicitOnly = true;
      } else if (profile == "pbap-missed-last") {
        options.pbapProfile.missedCallsLast = true;
      } else if (profile == "pbap-no-entries") {
        options.pbapProfile.noEntries = true;
      } else if (profile == "pbap-two-names") {
        options.pbapTwoNames = true;
      } else if (profile != "default") {
        throw std::invalid_argument("unknown profile '" + profile +
                                    "' (default, no-record, map-0101, convo-one-by-one, ios, "
                                    "pbap-ios, pbap-explicit-only, pbap-two-names, "
                                    "pbap-missed-last, pbap-no-entries)");
      }
    } else {
      throw std::invalid_argument("unknown option " + flag);
    }
  }
  // Checked after the loop so --peer-map may appear anywhere on the line.
  if (options.peerMapPath.empty()) {
    throw std::invalid_argument("--peer-map PATH is required (the phone writes its entry there)");
  }
  return options;
}

}  // namespace veltramonic::phone
