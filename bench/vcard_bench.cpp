// vCard parsing beside the parsers people use, in one run: a generated phone book of 10,000
// cards (vCard 3.0, about 3.6 MB, and the same book in its 2.1 form) read by the library's
// parser (parseMultipleCards, then a Contact per card with toContact, as the phone book session
// does), by evolution-data-server's EVCard (the cards split here, each parsed with
// e_vcard_new_from_string) and by KDE's KContacts (VCardConverter::parseVCards). Each reads the
// same properties: the name, every number with its first type, the organisation, the UID and
// the inline photo's bytes, and keeps the parsed cards as its model until the book is done.
// The peers are built in only when scripts/setup_bench.sh has installed them.
//
// Ends with a table: CPU time per book, the ratio ours / the faster peer, and the peak memory
// each parser adds while it holds the parsed book (measured in a child process per parser).
// Then the two parts of our time that no scanning can save: making and freeing the card
// documents (jsoncpp values, the parser's interface) and the contacts made from them.

#include <benchmark/benchmark.h>
#include <json/value.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/bt/pbap/vcard_parser.h"

#ifdef VLT_BENCH_EVCARD
#include <libebook-contacts/libebook-contacts.h>
#endif
#ifdef VLT_BENCH_KCONTACTS
#include <KContacts/Addressee>
#include <KContacts/VCardConverter>
#endif

namespace {

constexpr int kCards = 10000;

// What every parser extracts from a card.
struct Extracted {
  std::string name;
  std::vector<std::pair<std::string, std::string> > numbers;  // number, first type
  std::string org;
  std::string uid;
  std::vector<uint8_t> photo;
};

std::string base64Photo(int seed) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string photo = "/9j/4AAQSkZJRgABAQAAAQABAAD";
  for (int i = 0; photo.size() < 1200; ++i) {
    photo += kAlphabet[(i * 7 + seed) % 64];
  }
  return photo;
}

// Folds a line at 75 characters as phones do: the continuation starts with a blank.
std::string folded(const std::string& line) {
  std::string text = line.substr(0, 75);
  for (size_t pos = 75; pos < line.size(); pos += 74) {
    text += "\r\n " + line.substr(pos, 74);
  }
  return text + "\r\n";
}

// One phone book; `v30` picks the 3.0 form, else 2.1 (bare type words, CHARSET on UTF-8
// names, BASE64 photos ending with a blank line).
std::string makePhoneBook(bool v30) {
  static const char* const kGiven[] = {"Ann", "Bo", "Zo\xC3\xAB", "Jos\xC3\xA9", "Mia", "Li"};
  static const char* const kFamily[] = {"Lee", "M\xC3\xBCller", "Smith",
                                        "Garc\xC3\xAD"
                                        "a",
                                        "Ng"};
  std::string book;
  char number[64];
  for (int i = 0; i < kCards; ++i) {
    const std::string given = std::string(kGiven[i % 6]) + std::to_string(i);
    const std::string family = kFamily[i % 5];
    const bool utf8 = (i % 6 == 2 || i % 6 == 3 || i % 5 == 1 || i % 5 == 3);
    const std::string charset = (!v30 && utf8) ? ";CHARSET=UTF-8" : "";
    book += "BEGIN:VCARD\r\n";
    book += v30 ? "VERSION:3.0\r\n" : "VERSION:2.1\r\n";
    book += "N" + charset + ":" + family + ";" + given + ";;;\r\n";
    book += "FN" + charset + ":" + given + " " + family + "\r\n";
    std::snprintf(number, sizeof number, "+1 555 %07d", i);
    book += std::string(v30 ? "TEL;TYPE=CELL:" : "TEL;CELL:") + number + "\r\n";
    std::snprintf(number, sizeof number, "+1 (202) 555-%04d", i % 10000);
    book += std::string(v30 ? "TEL;TYPE=HOME;TYPE=VOICE:" : "TEL;HOME;VOICE:") + number + "\r\n";
    if (i % 3 == 0) {
      std::snprintf(number, sizeof number, "020 7946 %04d", (i * 7) % 10000);
      book += std::string(v30 ? "TEL;TYPE=WORK:" : "TEL;WORK:") + number + "\r\n";
    }
    book += std::string(v30 ? "EMAIL;TYPE=INTERNET:" : "EMAIL;INTERNET:") + "person" +
            std::to_string(i) + "@example.com\r\n";
    book += "ORG:Company " + std::to_string(i % 97) + "\r\n";
    book += std::string(v30 ? "ADR;TYPE=HOME:" : "ADR;HOME:") + ";;" + std::to_string(i) +
            " Main Street;Springfield;IL;62701;USA\r\n";
    book += "UID:" + std::to_string(100000 + i) + "\r\n";
    if (i % 20 == 0) {
      if (v30) {
        book += folded("PHOTO;ENCODING=b;TYPE=JPEG:" + base64Photo(i));
      } else {
        book += folded("PHOTO;ENCODING=BASE64;TYPE=JPEG:" + base64Photo(i)) + "\r\n";
      }
    }
    book += "END:VCARD\r\n";
  }
  return book;
}

const std::string& phoneBook(bool v30) {
  static const std::string v21Book = makePhoneBook(false);
  static const std::string v30Book = makePhoneBook(true);
  return v30 ? v30Book : v21Book;
}

// ---- The library's parser ----------------------------------------------------------------

size_t parseOurs(const std::string& book) {
  const veltramonic::VCardParser parser;
  std::vector<Json::Value> cards;
  parser.parseMultipleCards(book, cards);
  veltramonic::ContactVector contacts;
  contacts.reserve(cards.size());
  for (Json::Value& card : cards) {
    auto contact = boost::make_shared<veltramonic::Contact>();
    contact->fullJson = boost::make_shared<Json::Value>(std::move(card));
    parser.toContact(*contact->fullJson, *contact);
    contacts.push_back(std::move(contact));
  }
  size_t numbers = 0;
  for (const auto& contact : contacts) {
    numbers += contact->numbers.size();
  }
  return numbers;
}

// The least that any parser producing these documents pays: copying the parsed documents makes
// exactly the allocations that building them makes (one per object and array, one per member or
// element, one per string that is not a literal), and dropping the copies frees them again.
size_t copyDocuments(const std::vector<Json::Value>& parsed) {
  std::vector<Json::Value> copies(parsed.begin(), parsed.end());
  return copies.size();
}

// The other part every reading pays: the contacts made from parsed documents, and freed.
size_t makeContacts(const std::vector<Json::Value>& parsed) {
  const veltramonic::VCardParser parser;
  veltramonic::ContactVector contacts;
  contacts.reserve(parsed.size());
  for (const Json::Value& card : parsed) {
    auto contact = boost::make_shared<veltramonic::Contact>();
    parser.toContact(card, *contact);
    contacts.push_back(std::move(contact));
  }
  return contacts.size();
}

const std::vector<Json::Value>& parsedDocuments(bool v30) {
  static const auto parse = [](bool form) {
    std::vector<Json::Value> cards;
    veltramonic::VCardParser().parseMultipleCards(phoneBook(form), cards);
    return cards;
  };
  static const std::vector<Json::Value> v21Cards = parse(false);
  static const std::vector<Json::Value> v30Cards = parse(true);
  return v30 ? v30Cards : v21Cards;
}

// ---- evolution-data-server's EVCard --------------------------------------------------------

#ifdef VLT_BENCH_EVCARD
struct EvCardDeleter {
  void operator()(EVCard* card) const { g_object_unref(card); }
};

void readEvCard(EVCard* card, Extracted& out) {
  for (GList* item = e_vcard_get_attributes(card); item != nullptr; item = item->next) {
    auto* attribute = static_cast<EVCardAttribute*>(item->data);
    const std::string name = e_vcard_attribute_get_name(attribute);
    if (name == "FN" || name == "ORG" || name == "UID" || name == "TEL") {
      gchar* value = e_vcard_attribute_get_value(attribute);
      std::string text = value != nullptr ? value : "";
      g_free(value);
      if (name == "FN") {
        out.name = std::move(text);
      } else if (name == "ORG") {
        out.org = std::move(text);
      } else if (name == "UID") {
        out.uid = std::move(text);
      } else {
        GList* types = e_vcard_attribute_get_param(attribute, "TYPE");
        out.numbers.emplace_back(std::move(text),
                                 types != nullptr ? static_cast<const char*>(types->data) : "");
      }
    } else if (name == "PHOTO" && out.photo.empty()) {
      // The decoded values stay the attribute's own.
      GList* values = e_vcard_attribute_get_values_decoded(attribute);
      if (values != nullptr) {
        auto* bytes = static_cast<GString*>(values->data);
        out.photo.assign(bytes->str, bytes->str + bytes->len);
      }
    }
  }
}

size_t parseEvCard(const std::string& book) {
  std::vector<std::pair<std::unique_ptr<EVCard, EvCardDeleter>, Extracted> > cards;
  static const std::string kBegin = "BEGIN:VCARD";
  static const std::string kEnd = "END:VCARD";
  for (size_t start = book.find(kBegin); start != std::string::npos;
       start = book.find(kBegin, start + 1)) {
    size_t end = book.find(kEnd, start);
    if (end == std::string::npos) {
      break;
    }
    const std::string text = book.substr(start, end + kEnd.size() - start);
    std::unique_ptr<EVCard, EvCardDeleter> card(e_vcard_new_from_string(text.c_str()));
    Extracted extracted;
    readEvCard(card.get(), extracted);
    cards.emplace_back(std::move(card), std::move(extracted));
  }
  size_t numbers = 0;
  for (const auto& card : cards) {
    numbers += card.second.numbers.size();
  }
  return numbers;
}
#endif

// ---- KDE's KContacts -----------------------------------------------------------------------

#ifdef VLT_BENCH_KCONTACTS
size_t parseKContacts(const std::string& book) {
  const KContacts::VCardConverter converter;
  const KContacts::Addressee::List addressees =
      converter.parseVCards(QByteArray::fromRawData(book.data(), static_cast<int>(book.size())));
  std::vector<Extracted> extracted;
  extracted.reserve(addressees.size());
  for (const KContacts::Addressee& addressee : addressees) {
    Extracted out;
    out.name = addressee.formattedName().toStdString();
    for (const KContacts::PhoneNumber& number : addressee.phoneNumbers()) {
      out.numbers.emplace_back(number.number().toStdString(), number.typeLabel().toStdString());
    }
    out.org = addressee.organization().toStdString();
    out.uid = addressee.uid().toStdString();
    const QByteArray photo = addressee.photo().rawData();
    out.photo.assign(photo.begin(), photo.end());
    extracted.push_back(std::move(out));
  }
  size_t numbers = 0;
  for (const Extracted& out : extracted) {
    numbers += out.numbers.size();
  }
  return numbers;
}
#endif

struct Parser {
  const char* name;
  std::function<size_t(const std::string&)> parse;
};

std::vector<Parser> parsers() {
  std::vector<Parser> all = {{"ours", parseOurs}};
#ifdef VLT_BENCH_EVCARD
  all.push_back({"EVCard", parseEvCard});
#endif
#ifdef VLT_BENCH_KCONTACTS
  all.push_back({"KContacts", parseKContacts});
#endif
  return all;
}

// Peak resident memory (KiB) of a child that runs `work` once, holding what it builds.
long childPeakKiB(const std::function<void()>& work) {
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    work();
    _exit(0);
  }
  int status = 0;
  struct rusage usage {};
  wait4(child, &status, 0, &usage);
  return usage.ru_maxrss;
}

// Records each benchmark's CPU time per iteration, for the closing table.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> cpuMs;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        cpuMs[run.benchmark_name()] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const bool forms[] = {true, false};

  // Peak memory first, in children of a process that has parsed nothing yet: memory the
  // allocator kept from an earlier parse would hide what a parser needs.
  std::map<std::string, double> peakMiB;
  phoneBook(true);  // both books exist before the baseline
  for (bool v30 : forms) {
    const long baseline = childPeakKiB([] {});
    for (const Parser& parser : parsers()) {
      const std::string& book = phoneBook(v30);
      const long peak = childPeakKiB([&] { benchmark::DoNotOptimize(parser.parse(book)); });
      peakMiB[std::string(parser.name) + (v30 ? "/3.0" : "/2.1")] = (peak - baseline) / 1024.0;
    }
  }

  // Every parser must read the same numbers, or the comparison means nothing.
  for (bool v30 : forms) {
    for (const Parser& parser : parsers()) {
      std::printf("%s %s: %zu bytes, %zu numbers read\n", v30 ? "3.0" : "2.1", parser.name,
                  phoneBook(v30).size(), parser.parse(phoneBook(v30)));
    }
  }

  for (bool v30 : forms) {
    for (const Parser& parser : parsers()) {
      const std::string name = std::string(parser.name) + (v30 ? "/3.0" : "/2.1");
      benchmark::RegisterBenchmark(name.c_str(), [parser, v30](benchmark::State& state) {
        const std::string& book = phoneBook(v30);
        for (auto _ : state) {
          benchmark::DoNotOptimize(parser.parse(book));
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * book.size()));
      })->Unit(benchmark::kMillisecond);
    }
  }
  for (bool v30 : forms) {
    for (auto part : {std::make_pair("documents alone", copyDocuments),
                      std::make_pair("contacts alone", makeContacts)}) {
      const std::string name = std::string(part.first) + (v30 ? "/3.0" : "/2.1");
      benchmark::RegisterBenchmark(name.c_str(), [v30, part](benchmark::State& state) {
        const std::vector<Json::Value>& parsed = parsedDocuments(v30);
        for (auto _ : state) {
          benchmark::DoNotOptimize(part.second(parsed));
        }
      })->Unit(benchmark::kMillisecond);
    }
  }
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf(
      "\n| form | ours ms | EVCard ms | KContacts ms | ours / faster peer | peak MiB ours | "
      "EVCard | KContacts |\n|---|---|---|---|---|---|---|---|\n");
  for (bool v30 : forms) {
    const std::string form = v30 ? "/3.0" : "/2.1";
    auto cell = [&](const std::map<std::string, double>& table, const char* parser) {
      auto found = table.find(parser + form);
      return found == table.end() ? std::string("-") : std::to_string(found->second).substr(0, 6);
    };
    double fasterPeer = 0;
    for (const char* peer : {"EVCard", "KContacts"}) {
      auto found = reporter.cpuMs.find(peer + form);
      if (found != reporter.cpuMs.end() && (fasterPeer == 0 || found->second < fasterPeer)) {
        fasterPeer = found->second;
      }
    }
    auto ours = reporter.cpuMs.find("ours" + form);
    const std::string ratio = fasterPeer > 0 && ours != reporter.cpuMs.end()
                                  ? std::to_string(ours->second / fasterPeer).substr(0, 5)
                                  : std::string("-");
    std::printf("| %s (%zu bytes) | %s | %s | %s | %s | %s | %s | %s |\n", form.c_str() + 1,
                phoneBook(v30).size(), cell(reporter.cpuMs, "ours").c_str(),
                cell(reporter.cpuMs, "EVCard").c_str(), cell(reporter.cpuMs, "KContacts").c_str(),
                ratio.c_str(), cell(peakMiB, "ours").c_str(), cell(peakMiB, "EVCard").c_str(),
                cell(peakMiB, "KContacts").c_str());
  }
  for (bool v30 : forms) {
    const std::string form = v30 ? "/3.0" : "/2.1";
    auto documents = reporter.cpuMs.find("documents alone" + form);
    auto contacts = reporter.cpuMs.find("contacts alone" + form);
    if (documents != reporter.cpuMs.end() && contacts != reporter.cpuMs.end()) {
      std::printf(
          "%s: the card documents alone (copied and freed) take %.1f ms, the contacts "
          "made from them %.1f ms\n",
          form.c_str() + 1, documents->second, contacts->second);
    }
  }
  benchmark::Shutdown();
  return 0;
}
