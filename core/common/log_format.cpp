#include "core/common/log_format.h"

#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "core/common/logging.h"

namespace veltramonic {
namespace {

// Log text must not depend on the host's locale: wide arguments always become UTF-8 and
// numbers always use the C rules. Made once and kept for the life of the process, because
// any thread may be formatting with it at exit.
locale_t logLocale() {
  static const locale_t locale = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      locale_t made = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
      if (made != static_cast<locale_t>(nullptr)) {
        return made;
      }
    }
    return static_cast<locale_t>(nullptr);
  }();
  return locale;
}

size_t copyCut(char (&buffer)[kLogLineBufferSize], const char* text) {
  size_t length = strnlen(text, kLogLineMaxText);
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return length;
}

// ---- Host formats ----

enum class Length { kNone, kChar, kShort, kLong, kLongLong, kIntMax, kSize, kPtrDiff };

struct Conversion {
  bool complete = false;  // a known conversion character ends the directive
  bool star = false;      // a width or precision taken from the argument list
  std::string flags;
  bool hasWidth = false;
  size_t width = 0;
  bool hasPrecision = false;
  size_t precision = 0;
  Length length = Length::kNone;
  char conversion = '\0';
  const char* end = nullptr;  // first character after the directive (or the one that broke it)
};

// Digits beyond this are as good as infinite: nothing wider fits in a line.
constexpr size_t kNumberCap = 1000000000;

const char* readNumber(const char* p, size_t& value) {
  value = 0;
  while (*p >= '0' && *p <= '9') {
    value = std::min(value * 10 + static_cast<size_t>(*p - '0'), kNumberCap);
    ++p;
  }
  return p;
}

Conversion parseConversion(const char* percent) {
  Conversion directive;
  const char* p = percent + 1;
  while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr) {
    directive.flags.push_back(*p++);
  }
  if (*p == '*') {
    directive.star = true;
    ++p;
  } else if (*p >= '1' && *p <= '9') {
    directive.hasWidth = true;
    p = readNumber(p, directive.width);
  }
  if (*p == '.') {
    directive.hasPrecision = true;
    ++p;
    if (*p == '*') {
      directive.star = true;
      ++p;
    } else {
      p = readNumber(p, directive.precision);
    }
  }
  switch (*p) {
    case 'h':
      directive.length = p[1] == 'h' ? Length::kChar : Length::kShort;
      p += p[1] == 'h' ? 2 : 1;
      break;
    case 'l':
      directive.length = p[1] == 'l' ? Length::kLongLong : Length::kLong;
      p += p[1] == 'l' ? 2 : 1;
      break;
    case 'q':
    case 'L':
      directive.length = Length::kLongLong;
      ++p;
      break;
    case 'j':
      directive.length = Length::kIntMax;
      ++p;
      break;
    case 'z':
      directive.length = Length::kSize;
      ++p;
      break;
    case 't':
      directive.length = Length::kPtrDiff;
      ++p;
      break;
    default:
      break;
  }
  directive.end = p;
  if (*p != '\0' && std::strchr("diouxXcspnmfFeEgGaA%", *p) != nullptr) {
    directive.conversion = *p;
    directive.complete = true;
    directive.end = p + 1;
  }
  return directive;
}

bool isInteger(char conversion) {
  return std::strchr("diouxX", conversion) != nullptr;
}

// Whether the one null argument can be read by this conversion without undefined behaviour.
bool takesNullArgument(const Conversion& directive) {
  if (directive.star) {
    return false;
  }
  if (isInteger(directive.conversion)) {
    return true;
  }
  switch (directive.conversion) {
    case 'c':
    case 's':
      return directive.length == Length::kNone || directive.length == Length::kLong;
    case 'p':
      return directive.length == Length::kNone;
    default:
      return false;
  }
}

const char* lengthText(Length length) {
  switch (length) {
    case Length::kChar:
      return "hh";
    case Length::kShort:
      return "h";
    case Length::kLong:
      return "l";
    case Length::kLongLong:
      return "ll";
    case Length::kIntMax:
      return "j";
    case Length::kSize:
      return "z";
    case Length::kPtrDiff:
      return "t";
    case Length::kNone:
      break;
  }
  return "";
}

// Widths and precisions are capped so that snprintf never pads out megabytes, while the first
// kLogLineMaxText characters stay exactly what the uncapped conversion gives: the number of
// pad characters is kept whenever it could still show, and the zeros of a long precision are
// cut only well past the end of any line.
constexpr size_t kPrecisionCap = 4096;
constexpr size_t kPieceSize = 2 * kPrecisionCap + 256;

struct Bounds {
  size_t width;
  size_t precision;
};

Bounds capBounds(const Conversion& directive) {
  if (!isInteger(directive.conversion)) {
    // Strings and characters are rendered without their precision: only the pad can be long.
    return {std::min(directive.width, kPrecisionCap), 0};
  }
  size_t precision = std::min(directive.precision, kPrecisionCap);
  size_t removed = directive.precision - precision;
  size_t width = directive.width > removed ? directive.width - removed : 0;
  width = std::min(width, precision + kPrecisionCap + 4);
  return {width, precision};
}

// Renders the one expandable conversion into `piece`, as printf renders it for a null
// argument, and returns the number of characters written.
size_t renderWithNull(const Conversion& directive, char (&piece)[kPieceSize]) {
  Bounds bounds = capBounds(directive);
  std::string format = "%" + directive.flags;
  if (directive.hasWidth) {
    format += std::to_string(bounds.width);
  }
  int written = 0;
  if (isInteger(directive.conversion)) {
    if (directive.hasPrecision) {
      format += "." + std::to_string(bounds.precision);
    }
    format += lengthText(directive.length);
    format.push_back(directive.conversion);
    switch (directive.length) {
      case Length::kLong:
        written = std::snprintf(piece, kPieceSize, format.c_str(), 0L);
        break;
      case Length::kLongLong:
        written = std::snprintf(piece, kPieceSize, format.c_str(), 0LL);
        break;
      case Length::kIntMax:
        written = std::snprintf(piece, kPieceSize, format.c_str(), static_cast<intmax_t>(0));
        break;
      case Length::kSize:
        written = std::snprintf(piece, kPieceSize, format.c_str(), static_cast<size_t>(0));
        break;
      case Length::kPtrDiff:
        written = std::snprintf(piece, kPieceSize, format.c_str(), static_cast<ptrdiff_t>(0));
        break;
      default:
        written = std::snprintf(piece, kPieceSize, format.c_str(), 0);
        break;
    }
  } else if (directive.conversion == 'c') {
    // A precision means nothing to %c; the character itself is NUL either way.
    format += "c";
    written = std::snprintf(piece, kPieceSize, format.c_str(), 0);
  } else {
    // glibc prints a null string as "(null)", or as nothing when the precision is too short
    // for that, and a null pointer as "(nil)" whatever the precision; only the width and the
    // '-' flag still apply. Printing those texts directly keeps a null pointer away from the
    // C library, which sanitizers would rightly flag.
    const char* text = directive.conversion == 'p'                         ? "(nil)"
                       : directive.hasPrecision && directive.precision < 6 ? ""
                                                                           : "(null)";
    format += "s";
    written = std::snprintf(piece, kPieceSize, format.c_str(), text);
  }
  if (written < 0) {
    return 0;
  }
  return std::min(static_cast<size_t>(written), kPieceSize - 1);
}

}  // namespace

size_t formatLogLine(char (&buffer)[kLogLineBufferSize], const char* format, va_list args) {
  if (format == nullptr) {
    buffer[0] = '\0';
    return 0;
  }
  locale_t locale = logLocale();
  locale_t previous = locale != static_cast<locale_t>(nullptr) ? uselocale(locale) : nullptr;
  int written = std::vsnprintf(buffer, kLogLineBufferSize, format, args);
  if (previous != static_cast<locale_t>(nullptr)) {
    uselocale(previous);
  }
  if (written < 0) {
    return copyCut(buffer, format);
  }
  // The text ends at the first NUL, as it always has for a line made by printf: a %c of 0
  // ends the line there.
  return std::strlen(buffer);
}

std::string expandHostFormat(const char* format) {
  std::string out;
  if (format == nullptr) {
    return out;
  }
  bool argumentUsed = false;
  const char* p = format;
  while (*p != '\0' && out.size() < kLogLineMaxText) {
    if (*p != '%') {
      out.push_back(*p++);
      continue;
    }
    if (p[1] == '%') {
      out.push_back('%');
      p += 2;
      continue;
    }
    Conversion directive = parseConversion(p);
    if (directive.complete && directive.conversion == '%' && !directive.star) {
      // glibc reads "%5%" as "%", and no argument is involved.
      out.push_back('%');
    } else if (directive.complete && !argumentUsed && takesNullArgument(directive)) {
      argumentUsed = true;
      char piece[kPieceSize];
      size_t length = renderWithNull(directive, piece);
      size_t visible = strnlen(piece, length);
      out.append(piece, visible);
      if (visible < length) {
        // A %c of 0 wrote a NUL: the line made by printf ended there.
        break;
      }
    } else {
      out.append(p, directive.end);
    }
    p = directive.end;
  }
  if (out.size() > kLogLineMaxText) {
    out.resize(kLogLineMaxText);
  }
  return out;
}

namespace {

bool startsWithWord(const char* text, const char* word) {
  size_t length = std::strlen(word);
  if (std::strncmp(text, word, length) != 0) {
    return false;
  }
  char next = text[length];
  return !(std::isalnum(static_cast<unsigned char>(next)) || next == '_');
}

bool isIdentifierChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// After "operator": skips the operator's own symbol ("()", "<<=", "new[]", " bool") so that
// its brackets and spaces are not read as the parameter list, templates or a return type.
const char* skipOperatorSymbol(const char* p) {
  while (*p == ' ') {
    ++p;
  }
  if (p[0] == '(' && p[1] == ')') {
    return p + 2;
  }
  if (p[0] == '[' && p[1] == ']') {
    return p + 2;
  }
  if (std::strchr("<>=!+-*/%^&|~,", *p) != nullptr && *p != '\0') {
    while (*p != '\0' && std::strchr("<>=!+-*/%^&|~,", *p) != nullptr) {
      ++p;
    }
    return p;
  }
  // A named operator: new, delete (with an optional "[]"), or a conversion to a type, which
  // may itself hold templates and spaces ("operator std::vector<int> const&").
  int depth = 0;
  while (*p != '\0' && !(*p == '(' && depth == 0)) {
    if (*p == '<') {
      ++depth;
    } else if (*p == '>' && depth > 0) {
      --depth;
    } else if (*p == '[' && p[1] == ']' && depth == 0) {
      return p + 2;
    }
    ++p;
  }
  return p;
}

}  // namespace

std::string qualifiedFunctionName(const char* prettyFunction) {
  if (prettyFunction == nullptr) {
    return {};
  }
  static constexpr char kClangAnonymous[] = "(anonymous namespace)";
  const char* nameStart = prettyFunction;
  const char* p = prettyFunction;
  int depth = 0;
  while (*p != '\0') {
    bool wordStart = p == prettyFunction || !isIdentifierChar(p[-1]);
    if (wordStart && startsWithWord(p, "operator")) {
      p = skipOperatorSymbol(p + std::strlen("operator"));
      continue;
    }
    if (std::strncmp(p, kClangAnonymous, sizeof kClangAnonymous - 1) == 0) {
      p += sizeof kClangAnonymous - 1;
      continue;
    }
    char c = *p;
    if (c == '(' && depth == 0) {
      if (p[1] == '*' || p[1] == '&') {
        // "void (*veltramonic::handlerFor(int))(int)": the parenthesis belongs to the
        // declarator of a returned function pointer, the name is inside it.
        ++p;
        continue;
      }
      break;
    }
    if (c == '<' || c == '(' || c == '[') {
      ++depth;
    } else if ((c == '>' || c == ')' || c == ']') && depth > 0) {
      --depth;
    } else if (c == ' ' && depth == 0) {
      nameStart = p + 1;
    }
    ++p;
  }
  // A return type written as "T *name", "T &name" or "T (*name(...))(...)" leaves its mark.
  while (nameStart < p && (*nameStart == '*' || *nameStart == '&' ||
                           (*nameStart == '(' && (nameStart[1] == '*' || nameStart[1] == '&')))) {
    ++nameStart;
  }
  return std::string(nameStart, p);
}

}  // namespace veltramonic
