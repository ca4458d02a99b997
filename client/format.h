// The one formatter for every text read from a file and used as a format
// (message-table entries, settings). It fills only the conversions the
// caller supplies, in order, each with an argument of a fitting kind:
// %s with a text, %d %u %x %X with a number, %c with a character; flags
// '-', '0', ' ', '+', a width and a precision are honoured. "%%" gives '%'.
// A conversion given an argument of the wrong kind is copied as it
// stands; one with no argument left shows nothing. A precision never splits a double-byte
// character.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace korvan {

struct FormatArg {
  enum class Kind { kText, kNumber, kChar };
  FormatArg(const char* s) : kind(Kind::kText), text(s ? s : "") {}
  FormatArg(std::string_view s) : kind(Kind::kText), text(s) {}
  FormatArg(const std::string& s) : kind(Kind::kText), text(s) {}
  FormatArg(char c) : kind(Kind::kChar), number(static_cast<unsigned char>(c)) {}
  FormatArg(int n) : kind(Kind::kNumber), number(n) {}
  FormatArg(unsigned n) : kind(Kind::kNumber), number(n) {}
  FormatArg(long n) : kind(Kind::kNumber), number(n) {}
  FormatArg(unsigned long n) : kind(Kind::kNumber), number(static_cast<long long>(n)) {}
  FormatArg(long long n) : kind(Kind::kNumber), number(n) {}
  FormatArg(short n) : kind(Kind::kNumber), number(n) {}
  FormatArg(unsigned short n) : kind(Kind::kNumber), number(n) {}

  Kind kind;
  std::string_view text;
  long long number = 0;
};

std::string format_text(std::string_view format, std::initializer_list<FormatArg> args);
// format_text() appended to `out`.
void append_format_text(std::string& out, std::string_view format,
                        std::initializer_list<FormatArg> args);

// `value` in decimal, right-aligned in `width` columns, appended: what
// format_text("%<width>lld") gives, for a line built in the program.
void append_decimal(std::string& out, long long value, int width);

// The conversions a format holds, as their letters ("ss" for "%s ... %s"),
// "%%" excepted. Used to check shipped formats against their callers.
std::string format_conversions(std::string_view format);

}  // namespace korvan
