#include "client/addresses.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "client/console_io.h"
#include "client/message_ids.h"
#include "client/text_fields.h"

namespace korvan {
namespace {

constexpr char kCtrlZ = 26;
constexpr int kAddressItemMax = 100;

// Ends `text` at the first `c`, when it holds one. The characters looked for
// here are all below 0x40, so none can be the second byte of a double-byte
// character.
void cut_at(char* text, char c) {
  if (char* p = std::strchr(text, c)) *p = '\0';
}

}  // namespace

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

}  // namespace korvan
