#include "client/format.h"

#include <cstdio>

#include "platform/dos/path.h"

namespace korvan {
namespace {

// A width or precision above this is not a conversion we fill: a text from
// a file must not make one line of output arbitrarily long.
constexpr int kMaxFieldWidth = 999;

enum class Size { kShort, kDefault, kLong };

struct Spec {
  bool left = false;   // '-'
  bool zero = false;   // '0'
  bool space = false;  // ' '
  bool plus = false;   // '+'
  bool alt = false;    // '#'
  int width = -1;
  int precision = -1;
  Size size = Size::kDefault;
  char conversion = 0;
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
bool parse_spec(std::string_view f, size_t pos, Spec& spec) {
  size_t i = pos + 1;
  for (; i < f.size(); ++i) {
    bool* flag = f[i] == '-'   ? &spec.left
                 : f[i] == '0' ? &spec.zero
                 : f[i] == ' ' ? &spec.space
                 : f[i] == '+' ? &spec.plus
                 : f[i] == '#' ? &spec.alt
                               : nullptr;
    if (flag == nullptr) break;
    *flag = true;
  }
  int n = 0;
  if (read_number(f, i, n)) spec.width = n;
  if (i < f.size() && f[i] == '.') {
    ++i;
    spec.precision = 0;
    if (read_number(f, i, n)) spec.precision = n;
  }
  if (spec.width > kMaxFieldWidth || spec.precision > kMaxFieldWidth) return false;
  if (i < f.size() && f[i] == 'h') {
    spec.size = Size::kShort;
    ++i;
  } else if (i < f.size() && f[i] == 'l') {
    spec.size = Size::kLong;
    ++i;
    if (i < f.size() && f[i] == 'l') ++i;
  }
  if (i >= f.size() || !is_conversion_letter(f[i])) return false;
  spec.conversion = f[i];
  spec.length = i + 1 - pos;
  return true;
}

bool kind_fits(const Spec& spec, FormatArg::Kind kind) {
  if (spec.conversion == 's') return kind == FormatArg::Kind::kText;
  return kind == FormatArg::Kind::kNumber || kind == FormatArg::Kind::kChar;
}

void pad(std::string& out, std::string_view body, const Spec& spec) {
  size_t fill = spec.width > 0 && size_t(spec.width) > body.size() ? spec.width - body.size() : 0;
  if (!spec.left) out.append(fill, ' ');
  out.append(body);
  if (spec.left) out.append(fill, ' ');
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

void put_number(std::string& out, const Spec& spec, long long value) {
  bool is_signed = spec.conversion == 'd' || spec.conversion == 'i';
  // The printf spec below is built here from parsed parts, never taken
  // from the caller's text.
  std::string fmt = "%";
  if (spec.left) fmt += '-';
  if (spec.zero) fmt += '0';
  if (is_signed && spec.plus) fmt += '+';
  if (is_signed && spec.space) fmt += ' ';
  if (spec.alt && (spec.conversion == 'x' || spec.conversion == 'X')) fmt += '#';
  if (spec.width >= 0) fmt += std::to_string(spec.width);
  if (spec.precision >= 0) fmt += '.' + std::to_string(spec.precision);
  fmt += "ll";
  fmt += spec.conversion == 'i' ? 'd' : spec.conversion;

  char buf[kMaxFieldWidth + 64];
  if (is_signed) {
    long long v = value;
    if (spec.size == Size::kShort)
      v = static_cast<short>(value);
    else if (spec.size == Size::kDefault)
      v = static_cast<int>(value);
    std::snprintf(buf, sizeof buf, fmt.c_str(), v);
  } else {
    unsigned long long v = static_cast<unsigned long long>(value);
    if (spec.size == Size::kShort)
      v = static_cast<unsigned short>(value);
    else if (spec.size == Size::kDefault)
      v = static_cast<unsigned>(value);
    std::snprintf(buf, sizeof buf, fmt.c_str(), v);
  }
  out += buf;
}

void put_conversion(std::string& out, const Spec& spec, const FormatArg& arg) {
  switch (spec.conversion) {
    case 's': {
      std::string_view text = arg.text;
      if (spec.precision >= 0) text = text.substr(0, whole_characters(text, spec.precision));
      pad(out, text, spec);
      break;
    }
    case 'c': {
      char c = char(arg.number & 0xFF);
      pad(out, std::string_view(&c, 1), spec);
      break;
    }
    default:
      put_number(out, spec, arg.number);
      break;
  }
}

}  // namespace

std::string format_text(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 32);
  const FormatArg* next = args.begin();
  size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    Spec spec;
    if (!parse_spec(format, i, spec)) {
      out += '%';
      ++i;
      continue;
    }
    // Each conversion takes the next argument; one of the wrong kind is
    // used up all the same, so later conversions keep their own arguments.
    // A conversion with no argument left shows nothing: a caller that has
    // no value for it (the voice-mode headings) gives none.
    if (next != args.end() && kind_fits(spec, next->kind)) {
      put_conversion(out, spec, *next);
    } else if (next != args.end()) {
      out.append(format.substr(i, spec.length));
    }
    if (next != args.end()) ++next;
    i += spec.length;
  }
  return out;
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
      Spec spec;
      if (parse_spec(format, i, spec)) {
        letters += spec.conversion;
        i += spec.length;
      } else {
        ++i;
      }
    }
  }
  return letters;
}

}  // namespace korvan
