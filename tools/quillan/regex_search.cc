#include "tools/quillan/regex_search.h"

#include <algorithm>
#include <cstring>

#include "client/code_conversion.h"
#include "platform/dos/sjis.h"

namespace korvan {

namespace {

using dos::is_sjis_lead;

// Codes of pairs without a JIS code: above every 16-bit code, so they meet
// no operator word, no JIS code and no code the pattern builds otherwise.
constexpr uint32_t kNoJisPair = 0x1'0000;

bool is_operator(RegexWord w) { return (w & kRegexOperator) != 0; }
int32_t offset_at(const std::vector<RegexWord>& words, size_t i) {
  return static_cast<int32_t>(words[i]);
}
RegexWord offset_word(ptrdiff_t offset) {
  return static_cast<RegexWord>(static_cast<int32_t>(offset));
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The code a \J value gives: the code of that pair when it is a lead byte
// and a nonzero byte, else a code no text character has.
uint32_t sjis_value_code(uint32_t value) {
  const unsigned lead = value >> 8, trail = value & 0xFF;
  if (is_sjis_lead(static_cast<unsigned char>(lead)) && trail != 0) {
    return regex_pair_code(static_cast<unsigned char>(lead), static_cast<unsigned char>(trail));
  }
  return kNoJisPair | value;
}

// Reads the pattern character by character; every read stops at its NUL.
struct PatternReader {
  const unsigned char* p;

  uint32_t read_char() {
    const unsigned char b = *p++;
    if (!is_sjis_lead(b)) return b;
    if (*p == 0) return uint32_t(b) << 8;  // matches nothing in a text
    return regex_pair_code(b, *p++);
  }

  // Up to `limit` hex digits; *count says how many were read.
  uint32_t read_hex(int limit, int* count) {
    uint32_t value = 0;
    *count = 0;
    while (*count < limit && hex_value(*p) >= 0) {
      value = value << 4 | uint32_t(hex_value(*p++));
      ++*count;
    }
    return value;
  }

  // p is at the backslash.
  uint32_t read_escape() {
    ++p;
    const unsigned char c = *p;
    int digits = 0;
    uint32_t value = 0;
    switch (c) {
      case 0:
        return 0;  // a '\' ending the pattern: the end word
      case 't':
      case 'T':
        ++p;
        return '\t';
      case 'n':
      case 'N':
        ++p;
        return '\n';
      case 'r':
      case 'R':
        ++p;
        return '\r';
      case 'x':
      case 'X':
        ++p;
        value = read_hex(2, &digits);
        return digits != 0 ? value : 'X';
      case 'j':
        ++p;
        value = read_hex(4, &digits);
        return digits != 0 ? value : 'J';
      case 'J':
        ++p;
        value = read_hex(4, &digits);
        return digits != 0 ? sjis_value_code(value) : 'J';
      default:
        if (is_sjis_lead(c)) return read_char();
        ++p;
        return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
    }
  }

  uint32_t read_item() { return *p == '\\' ? read_escape() : read_char(); }
};

// One class, p just past its '['.
std::vector<RegexWord> compile_class(PatternReader& r) {
  std::vector<RegexWord> members;
  bool negated = false;
  bool first = true;
  while (*r.p != 0 && *r.p != ']') {
    const uint32_t low = r.read_item();
    const bool dash_then_end = r.p[0] == '-' && (r.p[1] == ']' || r.p[1] == 0);
    const bool dash_then_bound = r.p[0] == '-' && !dash_then_end;
    if (first && low == '^' && !dash_then_bound) {
      negated = true;
      first = false;
      if (dash_then_end) ++r.p;  // dropped, as after any single member
      continue;
    }
    first = false;
    if (dash_then_end) {
      ++r.p;
      members.push_back(low);
    } else if (dash_then_bound) {
      ++r.p;
      const uint32_t high = r.read_item();
      members.insert(members.end(), {kRegexRange, std::min(low, high), std::max(low, high)});
    } else {
      members.push_back(low);
    }
  }
  if (*r.p == ']') ++r.p;
  std::vector<RegexWord> words{negated ? kRegexNotClass : kRegexClass,
                               offset_word(ptrdiff_t(members.size()) + 2)};
  words.insert(words.end(), members.begin(), members.end());
  words.push_back(kRegexClassEnd);
  return words;
}

// An open sequence: the pattern, a group, or the right side of a '|'.
struct Frame {
  size_t start;     // its first word
  size_t last = 0;  // the start of its last element
  bool has_last = false;
  bool right_side = false;  // closes with the group around it
  size_t jump = 0;          // right side: the jump word before it
};

// The index of the word after the one at i.
size_t next_word(const std::vector<RegexWord>& words, size_t i) {
  const RegexWord w = words[i];
  if (!is_operator(w) || w == kRegexAny || w == kRegexDollar || w == kRegexStartAnchor ||
      w == kRegexClassEnd) {
    return i + 1;
  }
  if (w == kRegexClass || w == kRegexNotClass) return i + 1 + size_t(offset_at(words, i + 1));
  return i + 2;  // quantifiers, alternation and jump carry an offset
}

bool dollar_anchors(const std::vector<RegexWord>& words, size_t i) {
  return words[i + 1] == kRegexEnd;
}

// Bytes of the text character whose code is `code`; false when no text
// character has it.
bool code_bytes(uint32_t code, std::string* out) {
  if (code < 0x100) {
    if (code == 0 || is_sjis_lead(static_cast<unsigned char>(code))) return false;
    out->push_back(static_cast<char>(code));
    return true;
  }
  uint16_t sjis = 0;
  if (code & kNoJisPair) {
    sjis = static_cast<uint16_t>(code);
    if (code >= 2 * kNoJisPair || !is_sjis_lead(sjis >> 8) || (sjis & 0xFF) == 0 ||
        sjis_to_jis(sjis) != 0) {
      return false;
    }
  } else {
    sjis = jis_to_sjis(static_cast<uint16_t>(code));
    if (sjis == 0) return false;
  }
  out->push_back(static_cast<char>(sjis >> 8));
  out->push_back(static_cast<char>(sjis & 0xFF));
  return true;
}

void mark_first_byte(RegexProgram& program, uint32_t code) {
  std::string bytes;
  if (code_bytes(code, &bytes)) program.first_bytes[static_cast<unsigned char>(bytes[0])] = true;
}

// Depth of repetition per word, the memo layout and the branch flag.
void lay_out_states(RegexProgram& program) {
  const auto& words = program.words;
  std::vector<uint32_t> depth(words.size(), 0);
  for (size_t i = 0; i < words.size(); i = next_word(words, i)) {
    const RegexWord w = words[i];
    if (w == kRegexStar || w == kRegexOptional || w == kRegexAlternation || w == kRegexPlus) {
      program.has_branches = true;
    }
    if ((w == kRegexStar || w == kRegexPlus) && offset_at(words, i + 1) > 0) {
      const size_t after = i + 1 + size_t(offset_at(words, i + 1));
      for (size_t q = i + 2; q < after; ++q) ++depth[q];
    }
  }
  program.state_base.assign(words.size() + 1, 0);
  for (size_t i = 0; i < words.size(); ++i) {
    program.state_base[i + 1] = program.state_base[i] + depth[i] + 1;
  }
}

// The literal runs of the top-level sequence: `leading` when the match
// begins with one, `required` the longest; `never` when a required
// character can match nothing.
void find_literals(RegexProgram& program) {
  const auto& words = program.words;
  std::string run;
  bool at_start = true;
  size_t i = program.anchored ? 1 : 0;
  auto end_run = [&] {
    if (at_start) program.leading = run;
    at_start = false;
    if (run.size() > program.required.size()) program.required = run;
    run.clear();
  };
  for (;;) {
    const RegexWord w = words[i];
    const bool literal_dollar = w == kRegexDollar && !dollar_anchors(words, i);
    if ((!is_operator(w) && w != kRegexEnd) || literal_dollar) {
      if (!code_bytes(literal_dollar ? '$' : w, &run)) {
        program.never = true;
        return;
      }
      ++i;
      continue;
    }
    end_run();
    if (w == kRegexEnd || w == kRegexDollar) return;
    size_t next = next_word(words, i);
    if (w == kRegexAlternation) {
      const size_t right = i + 1 + size_t(offset_at(words, i + 1));
      next = right - 1 + size_t(offset_at(words, right - 1));
    } else if (w == kRegexStar || w == kRegexOptional || w == kRegexPlus) {
      next = i + 1 + size_t(offset_at(words, i + 1));
    }
    // An end word inside a construct may end the match there: nothing
    // after it is required.
    for (size_t q = i; q < next; q = next_word(words, q)) {
      if (words[q] == kRegexEnd) return;
    }
    i = next;
  }
}

// The bytes a match can begin with, following every path that consumes
// nothing (repetition flags ignored, so the set is a superset).
void find_first_bytes(RegexProgram& program) {
  const auto& words = program.words;
  std::vector<bool> seen(words.size(), false);
  std::vector<size_t> todo{program.anchored ? size_t(1) : size_t(0)};
  while (!todo.empty()) {
    const size_t i = todo.back();
    todo.pop_back();
    if (seen[i]) continue;
    seen[i] = true;
    const RegexWord w = words[i];
    if (w == kRegexEnd) {
      program.may_be_empty = true;
    } else if (!is_operator(w)) {
      mark_first_byte(program, w);
    } else if (w == kRegexAny || w == kRegexNotClass) {
      program.first_any = true;
    } else if (w == kRegexDollar) {
      if (dollar_anchors(words, i)) {
        program.may_be_empty = true;
      } else {
        program.first_bytes['$'] = true;
      }
    } else if (w == kRegexClass) {
      const size_t end = i + 1 + size_t(offset_at(words, i + 1)) - 1;
      for (size_t m = i + 2; m < end; ++m) {
        if (words[m] != kRegexRange) {
          mark_first_byte(program, words[m]);
          continue;
        }
        const uint32_t low = words[m + 1], high = words[m + 2];
        for (uint32_t b = low; b <= std::min<uint32_t>(high, 0xFF); ++b)
          mark_first_byte(program, b);
        if (high >= 0x100) {
          for (unsigned b = 0x81; b <= 0xFC; ++b) {
            if (is_sjis_lead(static_cast<unsigned char>(b))) program.first_bytes[b] = true;
          }
        }
        m += 2;
      }
    } else if (w == kRegexStartAnchor) {
      todo.push_back(i + 1);
    } else {
      const size_t target = i + 1 + size_t(offset_at(words, i + 1));
      const bool forward = offset_at(words, i + 1) > 0;
      if (w == kRegexJump) {
        todo.push_back(target);
      } else if (w == kRegexAlternation || ((w == kRegexStar || w == kRegexOptional) && forward)) {
        todo.push_back(target);
        todo.push_back(i + 2);
        // NOLINTNEXTLINE(bugprone-branch-clone): one branch per kind of loop word
      } else if (w == kRegexPlus && forward) {
        todo.push_back(i + 2);
      } else if (w == kRegexOptional) {
        todo.push_back(i + 2);
      } else {  // the loop word of * or +
        todo.push_back(i + 2);
        todo.push_back(target);
      }
    }
  }
}

}  // namespace

uint32_t regex_pair_code(unsigned char lead, unsigned char trail) {
  const uint16_t pair = static_cast<uint16_t>(lead << 8 | trail);
  const uint16_t jis = sjis_to_jis(pair);
  return jis != 0 ? jis : kNoJisPair | pair;
}

RegexProgram compile_regex(const char* pattern) {
  RegexProgram program;
  auto& words = program.words;
  PatternReader r{reinterpret_cast<const unsigned char*>(pattern)};
  // A word per pattern byte at most for literals, with room for a few
  // operators before the words grow.
  words.reserve(std::strlen(pattern) + 8);
  if (*r.p == '^') {
    words.push_back(kRegexStartAnchor);
    program.anchored = true;
    ++r.p;
  }
  std::vector<Frame> frames{Frame{words.size()}};

  auto add_element = [&](std::initializer_list<RegexWord> element) {
    frames.back().last = words.size();
    frames.back().has_last = true;
    words.insert(words.end(), element);
  };
  // Ends the right sides of '|' in the innermost group, patching each jump
  // past everything now compiled.
  auto close_right_sides = [&] {
    while (frames.back().right_side) {
      const size_t jump = frames.back().jump;
      words[jump + 1] = offset_word(ptrdiff_t(words.size()) - ptrdiff_t(jump + 1));
      frames.pop_back();
    }
  };
  auto close_group = [&] {
    const size_t start = frames.back().start;
    frames.pop_back();
    frames.back().last = start;
    frames.back().has_last = true;
  };

  while (*r.p != 0) {
    const unsigned char c = *r.p;
    if (c == ')') {
      close_right_sides();
      if (frames.size() == 1) break;  // no open group: the pattern ends here
      ++r.p;
      close_group();
    } else if (c == '(') {
      ++r.p;
      frames.push_back(Frame{words.size()});
    } else if (c == '|') {
      ++r.p;
      const size_t start = frames.back().start;
      if (words.size() == start) continue;  // nothing before it
      words.insert(words.begin() + ptrdiff_t(start), {kRegexAlternation, 0});
      const size_t jump = words.size();
      words.insert(words.end(), {kRegexJump, 0});
      words[start + 1] = offset_word(ptrdiff_t(jump + 2) - ptrdiff_t(start + 1));
      Frame right{words.size()};
      right.right_side = true;
      right.jump = jump;
      frames.push_back(right);
    } else if (c == '*' || c == '+' || c == '?') {
      ++r.p;
      Frame& frame = frames.back();
      if (!frame.has_last) continue;
      const RegexWord op = c == '*' ? kRegexStar : c == '+' ? kRegexPlus : kRegexOptional;
      const ptrdiff_t size = ptrdiff_t(words.size() - frame.last);
      words.insert(words.begin() + ptrdiff_t(frame.last), {op, offset_word(size + 3)});
      words.insert(words.end(), {op, offset_word(-(size + 1))});
    } else if (c == '.') {
      ++r.p;
      add_element({kRegexAny});
    } else if (c == '$') {
      ++r.p;
      add_element({kRegexDollar});
    } else if (c == '[') {
      ++r.p;
      const std::vector<RegexWord> set = compile_class(r);
      frames.back().last = words.size();
      frames.back().has_last = true;
      words.insert(words.end(), set.begin(), set.end());
    } else {
      add_element({r.read_item()});
    }
  }
  for (;;) {  // groups left open run to the end
    close_right_sides();
    if (frames.size() == 1) break;
    close_group();
  }
  words.push_back(kRegexEnd);

  lay_out_states(program);
  find_literals(program);
  find_first_bytes(program);
  return program;
}

namespace {

struct TextChar {
  uint32_t code;
  uint32_t size;  // bytes; 0 at the end of the text
};

inline TextChar char_at(const unsigned char* s, size_t t) {
  const unsigned char b = s[t];
  if (!is_sjis_lead(b)) return {b, b != 0 ? 1u : 0u};
  if (s[t + 1] == 0) return {0, 0};  // a lead byte ending the text is dropped
  return {regex_pair_code(b, s[t + 1]), 2};
}

size_t count_chars(const unsigned char* s, size_t from, size_t to) {
  size_t chars = 0;
  for (size_t i = from; i < to; i += char_at(s, i).size) ++chars;
  return chars;
}

uint16_t saturate(size_t v) { return static_cast<uint16_t>(std::min<size_t>(v, 0xFFFF)); }

// The backtracking of the dialect over an explicit stack. A state is
// (word, position, number of innermost repetitions whose current iteration
// has consumed nothing): the outcome of a state depends on nothing else,
// and the first success ends the search, so a state met a second time has
// failed before and is not explored again. Each state is explored once,
// over every start position.
class Matcher {
 public:
  Matcher(const RegexProgram& program, const unsigned char* text, size_t length)
      : program_(program),
        words_(program.words),
        text_(text),
        positions_(length + 1),
        states_(program.state_base.back()) {}

  bool match_at(size_t start, size_t* end) {
    if (program_.has_branches && memo_.empty()) {
      memo_.assign((states_ * positions_ + 63) / 64, 0);
    }
    stack_.clear();
    size_t p = program_.anchored ? 1 : 0, t = start;
    uint32_t fresh = 0;
    for (;;) {
      if (!memo_.empty()) {
        // Position-major: the states of one position sit together, and the
        // search moves through the text mostly in order.
        const size_t index = t * states_ + program_.state_base[p] + fresh;
        uint64_t& bits = memo_[index / 64];
        const uint64_t bit = uint64_t(1) << (index % 64);
        if (bits & bit) goto fail;
        bits |= bit;
      }
      ++steps_;
      {
        const RegexWord w = words_[p];
        if (!is_operator(w)) {
          if (w == kRegexEnd) {
            *end = t;
            return true;
          }
          const TextChar ch = char_at(text_, t);
          if (ch.size == 0 || ch.code != w) goto fail;
          ++p, t += ch.size, fresh = 0;
          continue;
        }
        switch (w) {
          case kRegexAny: {
            const TextChar ch = char_at(text_, t);
            if (ch.size == 0) goto fail;
            ++p, t += ch.size, fresh = 0;
            continue;
          }
          case kRegexDollar:
            if (dollar_anchors(words_, p)) {
              if (char_at(text_, t).size != 0) goto fail;
              *end = t;
              return true;
            }
            if (text_[t] != '$') goto fail;
            ++p, ++t, fresh = 0;
            continue;
          case kRegexClass:
          case kRegexNotClass: {
            const TextChar ch = char_at(text_, t);
            if (ch.size == 0 || in_class(p, ch.code) != (w == kRegexClass)) goto fail;
            p += 1 + size_t(offset_at(words_, p + 1)), t += ch.size, fresh = 0;
            continue;
          }
          case kRegexAlternation:
            push(p + 1 + size_t(offset_at(words_, p + 1)), t, fresh);
            p += 2;
            continue;
          case kRegexJump:
            p += 1 + size_t(offset_at(words_, p + 1));
            continue;
          case kRegexOptional:
            if (offset_at(words_, p + 1) > 0)
              push(p + 1 + size_t(offset_at(words_, p + 1)), t, fresh);
            p += 2;
            continue;
          case kRegexStartAnchor:
            ++p;
            continue;
          default:  // kRegexStar, kRegexPlus
            if (offset_at(words_, p + 1) > 0) {
              if (w == kRegexStar) push(p + 1 + size_t(offset_at(words_, p + 1)), t, fresh);
              p += 2, ++fresh;
              continue;
            }
            if (fresh > 0) {  // this iteration consumed nothing: leave
              p += 2, --fresh;
              continue;
            }
            push(p + 2, t, 0);
            p = p + 1 + size_t(offset_at(words_, p + 1)), fresh = 1;
            continue;
        }
      }
    fail:
      if (stack_.empty()) return false;
      p = stack_.back().p, t = stack_.back().t, fresh = stack_.back().fresh;
      stack_.pop_back();
    }
  }

  uint64_t steps() const { return steps_; }

 private:
  struct Pending {
    uint32_t p;
    uint32_t t;
    uint32_t fresh;
  };

  void push(size_t p, size_t t, uint32_t fresh) {
    stack_.push_back({uint32_t(p), uint32_t(t), fresh});
  }

  bool in_class(size_t p, uint32_t code) const {
    const size_t end = p + 1 + size_t(offset_at(words_, p + 1)) - 1;
    for (size_t m = p + 2; m < end; ++m) {
      if (words_[m] == kRegexRange) {
        if (code >= words_[m + 1] && code <= words_[m + 2]) return true;
        m += 2;
      } else if (words_[m] == code) {
        return true;
      }
    }
    return false;
  }

  const RegexProgram& program_;
  const std::vector<RegexWord>& words_;
  const unsigned char* text_;
  size_t positions_;
  size_t states_;  // per position
  std::vector<uint64_t> memo_;
  std::vector<Pending> stack_;
  uint64_t steps_ = 0;
};

}  // namespace

int regex_search(RegexResult* result, const char* text, const RegexProgram& program,
                 RegexStats* stats) {
  if (stats) stats->steps = 0;
  if (program.never) return 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  const size_t length = std::strlen(text);
  const std::string& required = program.required;
  if (!required.empty() && !memmem(s, length, required.data(), required.size())) return 0;

  Matcher matcher(program, s, length);
  size_t start = 0, end = 0;
  bool found = false;
  if (program.anchored) {
    found = matcher.match_at(0, &end);
  } else if (!program.leading.empty()) {
    // Candidates are the occurrences of the leading bytes that begin a
    // character: an even run of lead bytes before them.
    const std::string& leading = program.leading;
    size_t t = 0;
    while (!found && t < length) {
      const void* hit = memmem(s + t, length - t, leading.data(), leading.size());
      if (hit == nullptr) break;
      const size_t h = size_t(static_cast<const unsigned char*>(hit) - s);
      size_t q = h;
      while (q > t && is_sjis_lead(s[q - 1])) --q;
      if ((h - q) % 2 != 0) {
        t = h + 1;  // h was the second byte of a pair
        continue;
      }
      found = matcher.match_at(h, &end);
      start = h;
      t = h + std::max<size_t>(char_at(s, h).size, 1);
    }
  } else {
    for (size_t t = 0;;) {
      const TextChar ch = char_at(s, t);
      if (ch.size == 0) {
        if (program.may_be_empty && matcher.match_at(t, &end)) found = true, start = t;
        break;
      }
      if (program.may_be_empty || program.first_any || program.first_bytes[s[t]]) {
        if (matcher.match_at(t, &end)) {
          found = true, start = t;
          break;
        }
      }
      t += ch.size;
    }
  }
  if (stats) stats->steps = matcher.steps();
  if (!found) return 0;
  if (result == nullptr) return 1;
  const size_t start_chars = count_chars(s, 0, start);
  result->start_bytes = saturate(start);
  result->start_chars = saturate(start_chars);
  result->length_bytes = saturate(end - start);
  result->length_chars = saturate(count_chars(s, start, end));
  return 1;
}

int regex_search(RegexResult* result, const char* text, const char* pattern) {
  return regex_search(result, text, compile_regex(pattern));
}

}  // namespace korvan
