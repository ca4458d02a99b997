#include "client/format.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "platform/dos/path.h"
#include "platform/dos/sjis.h"

namespace korvan {
namespace {

// A width or precision above this is not a conversion we fill: a text from
// a file must not make one line of output arbitrarily long.
constexpr int kMaxFieldWidth = 999;

enum class Size { kShort, kDefault, kLong };

struct Conversion {
  bool left = false;   // '-'
  bool zero = false;   // '0'
  bool space = false;  // ' '
  bool plus = false;   // '+'
  bool alt = false;    // '#'
  int width = -1;
  int precision = -1;
  Size size = Size::kDefault;
  char letter = 0;    // one of is_conversion_letter
  size_t length = 0;  // bytes of the whole conversion, '%' included
};

bool is_conversion_letter(char c) {
  return c != '\0' && std::string_view("sdiuxXc").find(c) != std::string_view::npos;
}

// Reads a run of digits. A value above the limit is given as the limit + 1,
// so a long run can neither overflow nor pass.
bool read_number(std::string_view f, size_t& i, int& out) {
  int value = 0;
  size_t start = i;
  while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
    if (value <= kMaxFieldWidth) value = value * 10 + (f[i] - '0');
    ++i;
  }
  out = value > kMaxFieldWidth ? kMaxFieldWidth + 1 : value;
  return i > start;
}

// Parses the conversion that starts at f[pos] == '%'. False when the text
// there is not a conversion this formatter fills ("%n", "%*d", "%5" at the
// end, a width over the limit): the caller then copies the '%' as it stands.
bool parse_conversion(std::string_view f, size_t pos, Conversion& conv) {
  size_t i = pos + 1;
  for (; i < f.size(); ++i) {
    bool* flag = f[i] == '-'   ? &conv.left
                 : f[i] == '0' ? &conv.zero
                 : f[i] == ' ' ? &conv.space
                 : f[i] == '+' ? &conv.plus
                 : f[i] == '#' ? &conv.alt
                               : nullptr;
    if (flag == nullptr) break;
    *flag = true;
  }
  int n = 0;
  if (read_number(f, i, n)) conv.width = n;
  if (i < f.size() && f[i] == '.') {
    ++i;
    conv.precision = 0;
    if (read_number(f, i, n)) conv.precision = n;
  }
  if (conv.width > kMaxFieldWidth || conv.precision > kMaxFieldWidth) return false;
  if (i < f.size() && f[i] == 'h') {
    conv.size = Size::kShort;
    ++i;
  } else if (i < f.size() && f[i] == 'l') {
    conv.size = Size::kLong;
    ++i;
    if (i < f.size() && f[i] == 'l') ++i;
  }
  if (i >= f.size() || !is_conversion_letter(f[i])) return false;
  conv.letter = f[i];
  conv.length = i + 1 - pos;
  return true;
}

bool kind_fits(const Conversion& conv, FormatArg::Kind kind) {
  if (conv.letter == 's') return kind == FormatArg::Kind::kText;
  return kind == FormatArg::Kind::kNumber || kind == FormatArg::Kind::kChar;
}

void pad(std::string& out, std::string_view body, const Conversion& conv) {
  size_t fill = conv.width > 0 && size_t(conv.width) > body.size() ? conv.width - body.size() : 0;
  if (!conv.left) out.append(fill, ' ');
  out.append(body);
  if (conv.left) out.append(fill, ' ');
}

// The longest prefix of at most `limit` bytes that ends on a character
// boundary.
size_t whole_characters(std::string_view text, size_t limit) {
  size_t i = 0;
  while (i < text.size()) {
    size_t step = dos::is_sjis_lead(uint8_t(text[i])) && i + 1 < text.size() ? 2 : 1;
    if (i + step > limit) break;
    i += step;
  }
  return i;
}

void put_number(std::string& out, const Conversion& conv, long long value) {
  const bool is_signed = conv.letter == 'd' || conv.letter == 'i';
  long long v = value;
  if (is_signed) {
    if (conv.size == Size::kShort) {
      v = static_cast<short>(value);
    } else if (conv.size == Size::kDefault) {
      v = static_cast<int>(value);
    }
  } else if (conv.size == Size::kShort) {
    v = static_cast<unsigned short>(value);
  } else if (conv.size == Size::kDefault) {
    v = static_cast<unsigned>(value);
  }
  // A plain decimal, only padded with blanks, is written here; the other
  // forms by printf.
  if ((is_signed || conv.letter == 'u') && !conv.zero && !conv.plus && !conv.space &&
      conv.precision < 0) {
    char digits[24];
    const char* end =
        is_signed || conv.size != Size::kLong
            ? std::to_chars(digits, digits + sizeof digits, v).ptr
            : std::to_chars(digits, digits + sizeof digits, static_cast<unsigned long long>(value))
                  .ptr;
    pad(out, std::string_view(digits, size_t(end - digits)), conv);
    return;
  }
  // The printf conversion below is built here from parsed parts, never taken
  // from the caller's text.
  char fmt[32];
  size_t n = 0;
  fmt[n++] = '%';
  if (conv.left) fmt[n++] = '-';
  if (conv.zero) fmt[n++] = '0';
  if (is_signed && conv.plus) fmt[n++] = '+';
  if (is_signed && conv.space) fmt[n++] = ' ';
  if (conv.alt && (conv.letter == 'x' || conv.letter == 'X')) fmt[n++] = '#';
  if (conv.width >= 0) n += size_t(std::to_chars(fmt + n, fmt + 8 + n, conv.width).ptr - (fmt + n));
  if (conv.precision >= 0) {
    fmt[n++] = '.';
    n += size_t(std::to_chars(fmt + n, fmt + 8 + n, conv.precision).ptr - (fmt + n));
  }
  fmt[n++] = 'l';
  fmt[n++] = 'l';
  fmt[n++] = conv.letter == 'i' ? 'd' : conv.letter;
  fmt[n] = '\0';

  char buf[kMaxFieldWidth + 64];
  if (is_signed) {
    std::snprintf(buf, sizeof buf, fmt, v);
  } else {
    std::snprintf(buf, sizeof buf, fmt,
                  conv.size == Size::kLong ? static_cast<unsigned long long>(value)
                                           : static_cast<unsigned long long>(v));
  }
  out += buf;
}

void put_conversion(std::string& out, const Conversion& conv, const FormatArg& arg) {
  switch (conv.letter) {
    case 's': {
      std::string_view text = arg.text;
      if (conv.precision >= 0) text = text.substr(0, whole_characters(text, conv.precision));
      pad(out, text, conv);
      break;
    }
    case 'c': {
      char c = char(arg.number & 0xFF);
      pad(out, std::string_view(&c, 1), conv);
      break;
    }
    default:
      put_number(out, conv, arg.number);
      break;
  }
}

}  // namespace

std::string format_text(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 32);
  append_format_text(out, format, args);
  return out;
}

void append_format_text(std::string& out, std::string_view format,
                        std::initializer_list<FormatArg> args) {
  const FormatArg* next = args.begin();
  size_t i = 0;
  while (i < format.size()) {
    if (format[i] != '%') {
      const size_t end = std::min(format.find('%', i), format.size());
      out.append(format.substr(i, end - i));
      i = end;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    Conversion conv;
    if (!parse_conversion(format, i, conv)) {
      out += '%';
      ++i;
      continue;
    }
    // Each conversion takes the next argument; one of the wrong kind is
    // used up all the same, so later conversions keep their own arguments.
    // A conversion with no argument left shows nothing: a caller that has
    // no value for it (the voice-mode headings) gives none.
    if (next != args.end() && kind_fits(conv, next->kind)) {
      put_conversion(out, conv, *next);
    } else if (next != args.end()) {
      out.append(format.substr(i, conv.length));
    }
    if (next != args.end()) ++next;
    i += conv.length;
  }
}

void append_decimal(std::string& out, long long value, int width) {
  char digits[24];
  const size_t n = size_t(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
  if (width > 0 && size_t(width) > n) out.append(size_t(width) - n, ' ');
  out.append(digits, n);
}

std::string format_conversions(std::string_view format) {
  std::string letters;
  size_t i = 0;
  while (i < format.size()) {
    if (format[i] != '%') {
      ++i;
    } else if (i + 1 < format.size() && format[i + 1] == '%') {
      i += 2;
    } else {
      Conversion conv;
      if (parse_conversion(format, i, conv)) {
        letters += conv.letter;
        i += conv.length;
      } else {
        ++i;
      }
    }
  }
  return letters;
}

}  // namespace korvan
