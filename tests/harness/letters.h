// Japanese letters as test mail: their bytes on the wire and the form the
// inbox must hold for them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/harness/korvan_home.h"

namespace korvan::testing {

// A letter as a Japanese mailer sends it: ISO-2022-JP body, From and
// Subject as MIME encoded words, CR LF lines, a fixed Date.
struct Letter {
  std::string name;  // display name (UTF-8)
  std::string address;
  std::string subject;            // UTF-8, one encoded word
  std::string subject_tail;       // "" or a second word on a continuation line
  std::vector<std::string> body;  // UTF-8 lines, sent as ISO-2022-JP
  std::string extra_header;       // raw header lines with CR LF, or ""
  std::string id;                 // Message-Id without the angle brackets
  // A raw line (with its line end) that the server puts first in the body
  // without dot-stuffing, and the line the inbox must hold for it.
  std::string injected_raw;
  std::string injected_stored;
  // How far the index record's size is from the wire count: the line
  // reader drops the LF of a CR LF split at its 1000-byte limit.
  int size_delta = 0;
};

// Three letters; the second has a body line starting with '.' and one that
// looks like a separator line, and a folded Subject.
std::vector<Letter> three_letters();
// The message file (without any injected line).
std::string wire(const Letter& letter);
// What the inbox holds for the letter after its separator line: header
// fields decoded to Shift_JIS (a folded Subject joined), body converted.
std::string stored_form(const Letter& letter);
// The size the index record counts: the RETR reply as sent, dot-stuffing
// and the final "." line included, plus one for each protected line.
uint32_t stored_size(const Letter& letter);

// Asserts (gtest) that the inbox holds exactly `letters`, in order, each
// complete with its index record (unread, name, subject, date, size).
void expect_inbox_holds(const KorvanHome& home, const std::vector<Letter>& letters);

// The value of header `name` (case-insensitive, without folding) in a
// message as stored or sent; "" when absent.
std::string header_value(std::string_view message, std::string_view name);

}  // namespace korvan::testing
