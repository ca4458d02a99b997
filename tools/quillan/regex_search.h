// Regular-expression search in Shift_JIS text, for the sorter's method R.
//
// The dialect. A pattern always compiles; there are no pattern errors.
// - Characters: a lead byte (0x81-0x9F, 0xE0-0xFC) and a nonzero byte after
//   it are one character, whose code is its JIS X 0208 code; any other byte
//   is a character whose code is the byte. A pair that has no JIS code gets
//   0x10000 | pair, so it matches only the same two bytes and counts two
//   bytes. A lead byte that ends the text is dropped; one that ends the
//   pattern is a character (lead << 8) that no text character has.
// - '^' as the first byte anchors every alternative at the start of the
//   text; elsewhere it is an ordinary character. The specials are
//   $ ( ) * + . ? [ \ |; everything else matches itself.
// - '.' matches any character, never the end. Escapes: \t \n \r (either
//   case) TAB LF CR; \x with up to two hex digits a byte; \j with up to four
//   a JIS code; \J with up to four a Shift_JIS code (first byte high), which
//   matches those two bytes; with no hex digit these three give the letter
//   raised. Any other escaped character is itself, a-z raised to A-Z
//   (\d is 'D'). An escape that gives 0 (\x00, \j0000, a '\' ending the
//   pattern) is the end word: the match succeeds when it is reached. A \J
//   value whose high byte is not a lead byte, or whose low byte is 0
//   (\J0000 too), is a character no text has.
// - Classes: '[' to the next unescaped ']' or the end of the pattern.
//   x-y is a range in either order; '-' first or right after a range is a
//   member, after a single member and before ']' (or the end) it is dropped;
//   a first member '^' (plain or escaped) negates unless it begins a range
//   ([^-z] is '^'..'z', [^] any character, [] nothing). A member 0 is
//   one no text character equals; it does not end the class.
// - '*', '+', '?' apply to the element before them (a quantified element
//   counts as one: "a+?" is (a+)?, greedy); with none before them (pattern
//   start, after '(' or '|') they are ignored. '(' runs to its ')' or the
//   end; a ')' with no open group ends the pattern. '|' splits its group or
//   the pattern; a '|' with nothing before it is ignored; an empty right
//   side matches the empty string.
// - '$' anchors at the end of the text when the next compiled word is the
//   end (nothing but ')' follows, or the end word); elsewhere it is '$'.
// - Leftmost start, then the first success of greedy backtracking with L
//   before R, X before skipping X; a repetition whose iteration consumed
//   nothing stops there.
//
// The search is that backtracking, done without ever repeating a state, so
// its cost is linear in the text for a given pattern (see RegexStats).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace korvan {

struct RegexResult {  // filled only when found
  uint16_t start_bytes;
  uint16_t start_chars;
  uint16_t length_bytes;
  uint16_t length_chars;
};

// 1 when `pattern` is found in `text` (both NUL-terminated Shift_JIS) and
// `result` filled (unless it is null); 0 when not. The four numbers
// saturate at 65535 in texts longer than that.
int regex_search(RegexResult* result, const char* text, const char* pattern);

// The compiled list: 32-bit words ending with kRegexEnd. A word without the
// kRegexOperator bit is a character code; an operator word holds the
// operator's ASCII character in bits 8-15. Offsets are signed word counts
// from the offset word itself. Layouts (X the quantified element, w its
// size in words; L, R the alternatives):
//   class         kRegexClass or kRegexNotClass, s, members..., kRegexClassEnd
//                 s leads from itself past the class; a member is a code or
//                 kRegexRange, low, high
//   X* X+ X?      op, w + 3, X, op, -(w + 1)
//   L|R           kRegexAlternation, |L| + 3, L, kRegexJump, |R| + 1, R
//   ( ... )       its elements in place
//   leading '^'   kRegexStartAnchor as the first word
using RegexWord = uint32_t;
inline constexpr RegexWord kRegexOperator = 0x8000'0000;
constexpr RegexWord regex_operator(unsigned char c) { return kRegexOperator | uint32_t(c) << 8; }
inline constexpr RegexWord kRegexEnd = 0;
inline constexpr RegexWord kRegexAny = regex_operator('.');
inline constexpr RegexWord kRegexDollar = regex_operator('$');
inline constexpr RegexWord kRegexClass = regex_operator('[');
inline constexpr RegexWord kRegexNotClass = regex_operator('[') | 1;
inline constexpr RegexWord kRegexRange = regex_operator('-');
inline constexpr RegexWord kRegexClassEnd = kRegexOperator;
inline constexpr RegexWord kRegexStar = regex_operator('*');
inline constexpr RegexWord kRegexPlus = regex_operator('+');
inline constexpr RegexWord kRegexOptional = regex_operator('?');
inline constexpr RegexWord kRegexAlternation = regex_operator('|');
inline constexpr RegexWord kRegexJump = regex_operator(0x7F);
inline constexpr RegexWord kRegexStartAnchor = regex_operator('^');

// A pattern compiled once, for searching many texts (the sorter compiles
// each label's key once per run).
struct RegexProgram {
  std::vector<RegexWord> words;
  // Memo layout: word p's states (one per count of enclosing repetitions
  // whose current iteration has consumed nothing yet) start at
  // state_base[p]; state_base.back() is the number of states per position.
  std::vector<uint32_t> state_base;
  bool has_branches = false;  // without them a start position fails in one pass
  bool anchored = false;
  bool never = false;  // a required character that no text character has
  // Bytes every match contains (the longest run of required characters).
  std::string required;
  // When the match must begin with a literal run: its bytes; else empty.
  std::string leading;
  // First bytes a match can begin with, when it must consume a character
  // (first_any: any byte; may_be_empty: a match may consume nothing).
  std::array<bool, 256> first_bytes{};
  bool first_any = false;
  bool may_be_empty = false;
};

RegexProgram compile_regex(const char* pattern);

struct RegexStats {
  uint64_t steps = 0;  // matcher states visited, pruned ones included
};

// As regex_search, with a compiled pattern. `stats`, when given, receives
// the number of steps taken.
int regex_search(RegexResult* result, const char* text, const RegexProgram& program,
                 RegexStats* stats = nullptr);

// The code the search gives the Shift_JIS pair lead, trail (trail nonzero).
uint32_t regex_pair_code(unsigned char lead, unsigned char trail);

}  // namespace korvan
