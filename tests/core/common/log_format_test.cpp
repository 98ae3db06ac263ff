/*
 * Checks three text helpers of the logging code. expandHostFormat expands a printf-style format as
 * if it had been given one null argument. formatLogLine formats a va_list into a fixed line
 * buffer, and qualifiedFunctionName reduces a compiler's pretty function name to its qualified
 * name. The table tests pass each input through a helper and compare the result with the expected
 * text, with SCOPED_TRACE naming the failing input. Several cases pin the cut at kLogLineMaxText,
 * whatever width or precision a directive asks for. Probe gives real compiler names to check
 * VLT_FUNCTION_NAME against.
 */
#include "core/common/log_format.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cstdarg>
#include <string>

#include "core/common/logging.h"

namespace veltramonic {

// Named (not anonymous) so that the compiler's function name is predictable.
namespace name_probe {
// Each method returns VLT_FUNCTION_NAME() from a different kind of context: a member with a
// parameter, a static template and a lambda inside a const member. The last test can then check
// that the name is the enclosing function's in each case.
struct Probe {
  std::string member(int) const { return VLT_FUNCTION_NAME(); }
  template <typename T>
  static std::string templated(T) {
    return VLT_FUNCTION_NAME();
  }
  std::string fromLambda() const {
    // The name is taken inside the lambda, yet the test expects fromLambda, so the lambda's own
    // suffix must be stripped.
    return [] { return std::string(VLT_FUNCTION_NAME()); }();
  }
};
}  // namespace name_probe

namespace {

// One input and its expected output. input is a raw pointer, so a case can also hold the c_str()
// of a local long string.
struct TextCase {
  const char* input;
  std::string expected;
};

// The null argument goes only to the first directive that can print it: integer conversions print
// 0, and %s and %p print the null texts. For example, "%d %s %p" gives "0 %s %p" because %d uses
// up the argument. Directives that would need another argument (%*d), a non-pointer (%f), a write
// (%n) or an unknown letter are copied and leave the argument for later ones, as "%*d %d" giving
// "%*d 0" shows.
TEST(ExpandHostFormatTest, ExpandsOnlyWhatOneNullArgumentCanSatisfy) {
  const TextCase cases[] = {
      // Nothing to expand: the text as it is.
      {"plain text", "plain text"},
      {"", ""},
      {"%%", "%"},
      {"100%% sure", "100% sure"},
      {"%5%", "%"},
      // Integer conversions read the null argument as 0.
      {"%d", "0"},
      {"%i", "0"},
      {"%u", "0"},
      {"%o", "0"},
      {"%X", "0"},
      {"%i|%u|%o|%x|%X", "0|%u|%o|%x|%X"},
      {"%5d", "    0"},
      {"%-5d|", "0    |"},
      {"%05d", "00000"},
      {"%+d", "+0"},
      {"% d", " 0"},
      {"%.3d", "000"},
      {"%.0d", ""},
      {"%#x", "0"},
      {"%ld", "0"},
      {"%lld %hhd", "0 %hhd"},
      {"%zu", "0"},
      {"%jd", "0"},
      {"%td", "0"},
      {"%Lu", "0"},
      // Strings and pointers print as glibc prints null ones.
      {"%s", "(null)"},
      {"%10s|", "    (null)|"},
      {"%-8s|", "(null)  |"},
      {"%.3s|", "|"},
      {"%.6s", "(null)"},
      {"%ls", "(null)"},
      {"%p", "(nil)"},
      {"%8p", "   (nil)"},
      {"%s() failed, res is NULL", "(null)() failed, res is NULL"},
      // Only the first satisfiable conversion gets the argument.
      {"%d %d", "0 %d"},
      {"%s and %s", "(null) and %s"},
      {"%d %s %p", "0 %s %p"},
      // Conversions that cannot take a null pointer are copied, and do not use it up.
      {"%n", "%n"},
      {"%hhn%d", "%hhn0"},
      {"%d%n", "0%n"},
      {"%*d", "%*d"},
      {"%.*d", "%.*d"},
      {"%*d %d", "%*d 0"},
      {"%f", "%f"},
      {"%5.2f %d", "%5.2f 0"},
      {"%Lf %e %g %a %E %G %A %F", "%Lf %e %g %a %E %G %A %F"},
      {"%m", "%m"},
      {"%lp %hs %lls", "%lp %hs %lls"},
      // Malformed or unfinished directives are copied.
      {"%", "%"},
      {"abc%", "abc%"},
      {"%l", "%l"},
      {"%5", "%5"},
      {"%-", "%-"},
      {"%.", "%."},
      {"%y%d", "%y0"},
      {"%1$d", "%1$d"},
      // A %c of 0 writes a NUL: the line ends there, as it did when printf made it.
      {"ab%cde", "ab"},
      {"ab%3cde", "ab  "},
      {"%lc", ""},
  };
  // SCOPED_TRACE makes a failing EXPECT_EQ report its input, since every case shares the same
  // source line.
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(expandHostFormat(c.input), c.expected);
  }
}

// Every expansion is cut to kLogLineMaxText characters, however large the width or precision. A
// width too big for an int still yields a full line of spaces. For "%3000.2990d" the pad is 3000 -
// 2990 = 10 spaces, and zeros fill the remaining kLogLineMaxText - 10. With "-" the digits come
// first, so "%-6000.5000d" is all zeros.
TEST(ExpandHostFormatTest, CutsAtTheLineLimit) {
  const std::string spaces(kLogLineMaxText, ' ');
  const std::string zeros(kLogLineMaxText, '0');
  // Longer than the limit, so the first case shows that text without any directive is cut too.
  const std::string longText(3000, 'a');
  const TextCase cases[] = {
      {longText.c_str(), std::string(kLogLineMaxText, 'a')},
      {"%3000d", spaces},
      {"%99999999999999999999d", spaces},
      {"%-3000d", "0" + std::string(kLogLineMaxText - 1, ' ')},
      {"%.3000d", zeros},
      // Width beyond the precision: the pad comes first and must keep its exact length.
      {"%3000.2990d", std::string(10, ' ') + std::string(kLogLineMaxText - 10, '0')},
      {"%6000.5000d", std::string(1000, ' ') + std::string(kLogLineMaxText - 1000, '0')},
      {"%-6000.5000d", zeros},
      {"%3000s", spaces},
      {"%2100.5000s", spaces},
      {"%2100.5000p", spaces},
  };
  for (const TextCase& c : cases) {
    // Only the first 20 characters are traced, so the 3000-character input does not flood the
    // failure message.
    SCOPED_TRACE(std::string(c.input).substr(0, 20));
    EXPECT_EQ(expandHostFormat(c.input), c.expected);
  }
}

// A null format is accepted and expands to the empty string.
TEST(ExpandHostFormatTest, NullFormatIsEmpty) {
  EXPECT_EQ(expandHostFormat(nullptr), "");
}

// Packs its variable arguments into a va_list so that formatLogLine can be called with real printf
// arguments. The parameter only accepts an array of exactly kLogLineBufferSize. Returns the length
// that formatLogLine reports.
size_t formatInto(char (&buffer)[kLogLineBufferSize], const char* format, ...) {
  va_list args;
  va_start(args, format);
  size_t length = formatLogLine(buffer, format, args);
  va_end(args);
  return length;
}

// The process stays in the "C" locale, so non-ASCII output cannot come from the process locale.
// The last check shows that formatLogLine leaves the calling thread on the global locale again.
TEST(FormatLogLineTest, WideArgumentsBecomeUtf8WhateverTheLocale) {
  // Stops the test if anything changed the process locale, since the UTF-8 check would then prove
  // nothing.
  ASSERT_STREQ(setlocale(LC_ALL, nullptr), "C");
  char buffer[kLogLineBufferSize];
  // %lc reads a wint_t, the promoted type of a wide character passed through "...".
  size_t length = formatInto(buffer, "%ls|%lc|%d", L"h\u00e9llo \u65e5\u672c \U0001D11E",
                             static_cast<wint_t>(L'\u00fc'), 42);
  EXPECT_EQ(std::string(buffer, length),
            "h\xc3\xa9llo \xe6\x97\xa5\xe6\x9c\xac \xf0\x9d\x84\x9e|\xc3\xbc|42");
  // The thread's locale is the process's again afterwards.
  EXPECT_EQ(uselocale(static_cast<locale_t>(nullptr)), LC_GLOBAL_LOCALE);
}

// A lone high surrogate has no UTF-8 form. The whole line then falls back to the unexpanded format
// rather than a partly converted text.
TEST(FormatLogLineTest, UnencodableWideTextFallsBackToTheFormat) {
  char buffer[kLogLineBufferSize];
  const wchar_t loneSurrogate[] = {static_cast<wchar_t>(0xD800), L'x', 0};
  size_t length = formatInto(buffer, "name=%ls", loneSurrogate);
  EXPECT_EQ(std::string(buffer, length), "name=%ls");
}

// The buffer must hold kLogLineMaxText characters plus a terminating NUL, which the last check
// reads at index kLogLineMaxText.
TEST(FormatLogLineTest, CutsAtTheLineLimit) {
  char buffer[kLogLineBufferSize];
  const std::string longText(3000, 'b');
  size_t length = formatInto(buffer, "%s", longText.c_str());
  EXPECT_EQ(std::string(buffer, length), std::string(kLogLineMaxText, 'b'));
  EXPECT_EQ(buffer[kLogLineMaxText], '\0');
}

// The cases cover the shapes a pretty function name takes. These include return types with spaces
// or pointers, operators whose names hold "(", "<" or spaces, conversion operators, "[with ...]"
// template suffixes, lambda suffixes and a function-pointer return type. Each keeps only the
// qualified name before its parameter list, and a null or empty name gives the empty string.
TEST(QualifiedFunctionNameTest, StripsReturnTypeAndParameters) {
  const TextCase cases[] = {
      {"void veltramonic::Sms::send(int)", "veltramonic::Sms::send"},
      {"static int veltramonic::A<T>::f() [with T = int]", "veltramonic::A<T>::f"},
      {"veltramonic::X::f()::<lambda()>", "veltramonic::X::f"},
      {"veltramonic::Sms::Sms(const string&)", "veltramonic::Sms::Sms"},
      {"veltramonic::Sms::~Sms()", "veltramonic::Sms::~Sms"},
      {"virtual void veltramonic::Sms::onEvent(std::string) const", "veltramonic::Sms::onEvent"},
      {"std::vector<std::pair<int, int> > veltramonic::X::pairs()", "veltramonic::X::pairs"},
      {"const char* veltramonic::name()", "veltramonic::name"},
      {"const char *veltramonic::name()", "veltramonic::name"},
      {"bool veltramonic::Key::operator<(const veltramonic::Key&) const",
       "veltramonic::Key::operator<"},
      {"bool veltramonic::Cmp::operator()(int, int) const", "veltramonic::Cmp::operator()"},
      {"std::ostream& veltramonic::operator<<(std::ostream&, const veltramonic::Key&)",
       "veltramonic::operator<<"},
      {"veltramonic::Text::operator std::string() const",
       "veltramonic::Text::operator std::string"},
      {"void* veltramonic::Pool::operator new [](size_t)", "veltramonic::Pool::operator new []"},
      {"void (* veltramonic::handlerFor(int))(int)", "veltramonic::handlerFor"},
      {"void veltramonic::g(T) [with T = std::basic_string<char>]", "veltramonic::g"},
      {"void {anonymous}::helper()", "{anonymous}::helper"},
      {"void (anonymous namespace)::helper()", "(anonymous namespace)::helper"},
      {"int main()", "main"},
      {"", ""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(qualifiedFunctionName(c.input), c.expected);
  }
  EXPECT_EQ(qualifiedFunctionName(nullptr), "");
}

// Compares against the names the compiler really produces, so the template argument and the lambda
// suffix must both be removed from real input.
TEST(QualifiedFunctionNameTest, NamesTheEnclosingFunctionOfTheCompiler) {
  name_probe::Probe probe;
  EXPECT_EQ(probe.member(1), "veltramonic::name_probe::Probe::member");
  EXPECT_EQ(name_probe::Probe::templated(2.5), "veltramonic::name_probe::Probe::templated");
  EXPECT_EQ(probe.fromLambda(), "veltramonic::name_probe::Probe::fromLambda");
}

}  // namespace
}  // namespace veltramonic
