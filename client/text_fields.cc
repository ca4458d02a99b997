#include "client/text_fields.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/console_io.h"
#include "client/message_ids.h"
#include "client/store/folder_search.h"
#include "client/store/records.h"
#include "platform/dos/env.h"
#include "platform/dos/path.h"

namespace korvan {
namespace {

constexpr char kCtrlZ = 26;
constexpr int kAddressItemMax = 100;
constexpr int kShortDateCopyMax = 30;
constexpr int kShortDateFallbackMax = 12;

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

inline bool is_lead(char c) { return store::is_sjis_lead_byte(static_cast<unsigned char>(c)); }
inline bool is_trail(char c) { return store::is_sjis_trail_byte(static_cast<unsigned char>(c)); }
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Ends `text` at the first `c`, when it holds one. The characters looked for
// here are all below 0x40, so none can be the second byte of a double-byte
// character.
void cut_at(char* text, char c) {
  if (char* p = std::strchr(text, c)) *p = '\0';
}

// The first `max` bytes of `word`, without a lead byte left alone at the end.
std::string first_bytes(const char* word, size_t max) {
  size_t i = 0;
  while (word[i] != '\0' && i < max) {
    if (is_lead(word[i])) {
      if (word[i + 1] == '\0' || i + 2 > max) break;
      i += 2;
    } else {
      ++i;
    }
  }
  return std::string(word, i);
}

}  // namespace

int copy_field_text(char* out, const char* in, int max) {
  int n = 0;
  const char* p = in;
  while (*p != '\0' && n < max) {
    char c = *p;
    if (is_blank(c)) {
      if (n > 0) out[n++] = ' ';
      ++p;
    } else if (c == '\r' || c == '\n' || c == kCtrlZ) {
      ++p;
    } else if (is_lead(c) && (p[1] == '\0' || is_trail(p[1]))) {
      // A character is copied whole or not at all, and a lead byte with
      // nothing after it is dropped. A lead byte before a byte that cannot
      // be a trail byte is a byte of its own: it never takes a CR with it.
      if (p[1] == '\0' || max - n < 2) break;
      out[n++] = p[0];
      out[n++] = p[1];
      p += 2;
    } else {
      out[n++] = c;
      ++p;
    }
  }
  out[n] = '\0';
  return n;
}

const char* next_address_item(char* out, const char* in, int max) {
  int n = 0;
  bool quoted = false;
  bool parenthesised = false;
  const char* p = in;
  while (*p != '\0') {
    if (n >= max) {
      // The item was cut: its end is the next comma, wherever it stands.
      out[n] = '\0';
      return std::strchr(p, ',');
    }
    char c = *p;
    if (c == ',' && !quoted && !parenthesised) {
      out[n] = '\0';
      return p;
    }
    ++p;
    if (is_blank(c)) {
      if (n > 0) out[n++] = ' ';
      continue;
    }
    if (c == '\r' || c == '\n') continue;
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '(') {
      parenthesised = true;
    } else if (c == ')') {
      parenthesised = false;
    }
    out[n++] = c;
  }
  out[n] = '\0';
  return nullptr;
}

void trim_trailing_blanks(char* text) {
  size_t len = std::strlen(text);
  while (len > 1) {
    char c = text[len - 1];
    if (!is_blank(c) && c != '\r' && c != '\n') break;
    text[--len] = '\0';
  }
}

void extract_display_name(char* out, const char* address, int max) {
  char item[kAddressItemMax + 1];
  next_address_item(item, address, kAddressItemMax);

  char* quote = std::strchr(item, '"');
  char* close_quote = quote ? std::strchr(quote + 1, '"') : nullptr;
  if (close_quote != nullptr) {
    // The phrase ends at its closing quote, whatever the cleaning skips.
    *close_quote = '\0';
    int length = int(close_quote - quote - 1);
    copy_field_text(out, quote + 1, std::min(length, max));
  } else if (char* angle = std::strchr(item, '<')) {
    if (angle == item) {
      copy_field_text(out, item + 1, max);
      cut_at(out, '>');
    } else {
      copy_field_text(out, item, max);
      cut_at(out, '<');
    }
  } else if (char* paren = std::strchr(item, '(')) {
    if (paren[1] == ')') {
      copy_field_text(out, item, max);
      cut_at(out, '(');
    } else {
      copy_field_text(out, paren + 1, max);
      cut_at(out, ')');
    }
  } else {
    copy_field_text(out, item, max);
  }
  trim_trailing_blanks(out);
}

void take_quoted_text(char* text) {
  char* first = std::strchr(text, '"');
  char* last = std::strrchr(text, '"');
  if (first == nullptr || first == last) {
    text[0] = '\0';
    return;
  }
  size_t length = size_t(last - first - 1);
  std::memmove(text, first + 1, length);
  text[length] = '\0';
}

void format_current_date(char* out) {
  dos::LocalTime t = dos::local_now();
  const char* weekday = kWeekdays[std::clamp(t.wday, 0, 6)];
  const char* month = kMonths[std::clamp(t.month, 1, 12) - 1];
  // Two digits of the year whatever the century, so the text always fits.
  int year = ((t.year % 100) + 100) % 100;
  std::snprintf(out, 24, "%3s, %2d %3s %2d %02d:%02d:%02d", weekday, std::clamp(t.day, 0, 99),
                month, year, std::clamp(t.hour, 0, 99), std::clamp(t.minute, 0, 99),
                std::clamp(t.second, 0, 99));
}

void format_short_date(char* out, const char* date_value) {
  char copy[kShortDateCopyMax + 1];
  copy_field_text(copy, date_value, kShortDateCopyMax);

  // Words at blanks; a run of blanks is one separator, as in the store's own
  // separator dates (" 5 Jan  9").
  const char* words[6];
  int count = 0;
  char* save = nullptr;
  for (char* w = strtok_r(copy, " ", &save); w != nullptr && count < 6;
       w = strtok_r(nullptr, " ", &save)) {
    words[count++] = w;
  }
  int first = (count > 0 && is_ascii_letter(words[0][0])) ? 1 : 0;
  if (count < first + 4) {
    copy_field_text(out, date_value, kShortDateFallbackMax);
    return;
  }
  std::string day = first_bytes(words[first], 2);
  std::string month = first_bytes(words[first + 1], 3);
  std::string time = first_bytes(words[first + 3], 5);
  std::snprintf(out, 13, "%2s %3s %5s", day.c_str(), month.c_str(), time.c_str());
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

std::string field_text(std::string_view text, int max) {
  std::string out(size_t(max < 0 ? 0 : max) + 1, '\0');
  out.resize(size_t(copy_field_text(out.data(), std::string(text).c_str(), max < 0 ? 0 : max)));
  return out;
}

std::vector<std::string> split_words(std::string_view line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && is_blank(line[at])) ++at;
    const size_t start = at;
    while (at < line.size() && !is_blank(line[at])) ++at;
    if (at > start) words.emplace_back(line.substr(start, at - start));
  }
  return words;
}

int is_separator_line(const char* line) { return store::is_separator_line(line) ? 1 : 0; }

int contains_text(const char* text, const char* pattern, int ignore_case) {
  if (pattern[0] == '\0') return 0;
  const char* end = text + std::strlen(text);
  return store::TextFinder(pattern, ignore_case != 0).find(text, text, end) != nullptr ? 1 : 0;
}

int extract_mail_address(char* out, const char* item) {
  bool quoted = false;
  bool comment = false;
  bool angle = false;
  size_t n = 0;
  for (const char* p = item; *p != '\0'; ++p) {
    char c = *p;
    if (c == '\r' || c == '\n' || c == kCtrlZ) continue;
    if (comment) {
      if (c == '"') {
        quoted = !quoted;
      } else if (c == ')') {
        comment = false;
      }
      continue;
    }
    if (quoted) {
      if (c == '"') quoted = false;
      out[n++] = c;
      continue;
    }
    if (is_blank(c) || c == ')') continue;
    if (c == '"') {
      quoted = true;
      out[n++] = c;
    } else if (c == '(') {
      comment = true;
    } else if (c == ':') {
      n = 0;  // a group name
    } else if (c == '<') {
      n = 0;  // a display name
      angle = true;
    } else if (c == '>') {
      if (angle) {
        angle = false;
        break;
      }
    } else {
      out[n++] = c;
    }
  }
  out[n] = '\0';

  if (n == 0) {
    put_message(msg::kNoAddress, 1);
    return 0;
  }
  if (quoted || comment || angle) {
    put_message(msg::kBadAddress, 1);
    // The item comes from mail: control bytes are shown as '?'.
    put_outside_text(item, 1);
    return 0;
  }
  return 1;
}

int is_comment_line_char(char c) { return (c == '\n' || c == '#' || c == ';') ? 1 : 0; }

}  // namespace korvan
