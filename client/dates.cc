#include "client/dates.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "client/text_fields.h"
#include "platform/dos/sjis.h"

namespace korvan {
namespace {

constexpr int kShortDateCopyMax = 30;
constexpr int kShortDateFallbackMax = 12;

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The first `max` bytes of `word`, without a lead byte left alone at the end.
std::string first_bytes(const char* word, size_t max) {
  size_t i = 0;
  while (word[i] != '\0' && i < max) {
    if (dos::is_sjis_lead(word[i])) {
      if (word[i + 1] == '\0' || i + 2 > max) break;
      i += 2;
    } else {
      ++i;
    }
  }
  return std::string(word, i);
}

}  // namespace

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

}  // namespace korvan
