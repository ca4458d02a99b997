// The sorter's regular-expression search against PCRE2's interpreter.
//
// 1. Rule patterns over mail-like Shift_JIS header and body values:
//    regex_search as the sorter's method R calls it (compiling the pattern
//    on every call), regex_search with the pattern compiled once, and
//    pcre2_match (UTF mode, no JIT, compiled once) on the same values in
//    UTF-8. Goal: regex_search as called is no slower than pcre2_match.
//    Every (value, pattern) pair must give the same match in both.
// 2. Nested-repetition patterns over texts of 1 KB to 64 KB: the time per
//    byte at 64 KB stays within twice that at 1 KB. Each is run as written
//    (its last character is missing, which the search sees before matching)
//    and with that character as a class, which makes the matcher work
//    through the whole text.
//
// Best of five rounds, wall and CPU time. Exits with 1 when a goal is
// missed or the two engines disagree. Build with -DCMAKE_BUILD_TYPE=Release.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <iconv.h>
#include <pcre2.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "client/code_conversion.h"
#include "platform/dos/sjis.h"
#include "tools/quillan/regex_search.h"

namespace {

constexpr int kRounds = 5;

struct Times {
  double wall = 1e300, cpu = 1e300;  // seconds, best round
};

double now(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

template <typename F>
Times best_of(F&& run) {
  Times best;
  for (int r = 0; r < kRounds; ++r) {
    const double w0 = now(CLOCK_MONOTONIC), c0 = now(CLOCK_PROCESS_CPUTIME_ID);
    run();
    best.wall = std::min(best.wall, now(CLOCK_MONOTONIC) - w0);
    best.cpu = std::min(best.cpu, now(CLOCK_PROCESS_CPUTIME_ID) - c0);
  }
  return best;
}

std::string to_utf8(const std::string& sjis) {
  iconv_t cd = iconv_open("UTF-8", "CP932");
  std::string out(sjis.size() * 3 + 4, '\0');
  char* in = const_cast<char*>(sjis.data());
  size_t in_left = sjis.size(), out_left = out.size();
  char* o = out.data();
  iconv(cd, &in, &in_left, &o, &out_left);
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return out;
}

std::string sjis(uint16_t jis) {
  const uint16_t s = korvan::jis_to_sjis(jis);
  return {char(s >> 8), char(s & 0xFF)};
}

// Mail-like values: Japanese runs (hiragana, katakana, level-1 kanji,
// punctuation) between ASCII words, numbers and addresses, with the words
// the rules look for now and then.
class Corpus {
 public:
  Corpus() : rng_(2027) {}

  std::string value(size_t bytes) {
    static const char* kWords[] = {"Re:",
                                   "Fwd:",
                                   "korvan",
                                   "POP3",
                                   "2026",
                                   "OK",
                                   "mail",
                                   "(03)",
                                   "#12",
                                   "http://www.example.com/",
                                   "user@example.co.jp",
                                   "ML[1234]",
                                   "https"};
    static const char* kKeys[] = {"\x89\xEF\x8B\x63",                          // 会議
                                  "\x8B\xC5\x82\xBF\x8D\x87\x82\xED\x82\xB9",  // 打ち合わせ
                                  "\x82\xA8\x92\x6D\x82\xE7\x82\xB9",          // お知らせ
                                  "\x92\x8D\x95\xB6",                          // 注文
                                  "\x8A\x6D\x94\x46",                          // 確認
                                  "\x83\x5A\x81\x5B\x83\x8B",                  // セール
                                  "1200\x89\x7E",                              // 1200円
                                  "korvan-users",
                                  "foobaz"};
    std::string out;
    while (out.size() < bytes) {
      const int kind = pick(0, 19);
      if (kind < 3) {
        out += kWords[pick(0, 12)];
      } else if (kind == 3) {
        out += kKeys[pick(0, 8)];
      } else {
        for (int n = pick(3, 16); n > 0; --n) {
          const int c = pick(0, 9);
          if (c < 4)
            out += sjis(uint16_t(0x2400 | pick(0x21, 0x73)));  // hiragana
          else if (c < 5)
            out += sjis(uint16_t(0x2500 | pick(0x21, 0x76)));  // katakana
          else if (c < 6)
            out += sjis(uint16_t(0x2100 | pick(0x22, 0x23)));  // 、。
          else
            out += sjis(uint16_t(pick(0x30, 0x4E) << 8 | pick(0x21, 0x7E)));  // kanji
        }
      }
      out += ' ';
    }
    out.resize(bytes);
    // Never end inside a pair.
    size_t i = 0;
    while (i < out.size()) {
      i += dos::is_sjis_lead(static_cast<unsigned char>(out[i])) ? 2 : 1;
    }
    if (i > out.size()) out.pop_back();
    return out;
  }

  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

 private:
  std::mt19937 rng_;
};

struct Compiled {
  pcre2_code* code;
  korvan::RegexProgram program;
  std::string pattern;
};

pcre2_code* pcre_compile(const std::string& utf8) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(utf8.data()), utf8.size(),
                       PCRE2_UTF | PCRE2_DOTALL, &error, &offset, nullptr);
}

size_t utf8_chars(const std::string& s, size_t end) {
  size_t n = 0;
  for (size_t i = 0; i < end; ++i) n += (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
  return n;
}

int rule_patterns() {
  // Patterns in the dialect; PCRE2 reads the same in UTF-8 with \A for a
  // leading '^' and \z for a trailing '$'.
  const std::vector<std::pair<std::string, std::string>> patterns = {
      {"^Re:", "\\ARe:"},
      {"(\x89\xEF\x8B\x63|\x8B\xC5\x82\xBF\x8D\x87\x82\xED\x82\xB9)", ""},
      {"[0-9]+\x89\x7E", ""},
      {"korvan-users", ""},
      {"ML\\[[0-9]+\\]", ""},
      {"\x82\xA8\x92\x6D\x82\xE7\x82\xB9$", "\x82\xA8\x92\x6D\x82\xE7\x82\xB9\\z"},
      {"\x92\x8D\x95\xB6.*\x8A\x6D\x94\x46", ""},
      {"[\x83\x40-\x83\x96]+\x83\x5A\x81\x5B\x83\x8B", ""},
      {"(foo|bar)baz", ""},
      {"example\\.co\\.jp", ""},
  };
  Corpus corpus;
  std::vector<std::string> values, values_utf8;
  size_t bytes = 0;
  for (int n = 0; n < 4000; ++n) {
    const bool body = n % 4 == 0;
    values.push_back(
        corpus.value(body ? size_t(corpus.pick(500, 4000)) : size_t(corpus.pick(10, 120))));
    values_utf8.push_back(to_utf8(values.back()));
    bytes += values.back().size();
  }
  std::vector<Compiled> compiled;
  for (const auto& [dialect, pcre_form] : patterns) {
    const std::string pcre = to_utf8(pcre_form.empty() ? dialect : pcre_form);
    pcre2_code* code = pcre_compile(pcre);
    if (code == nullptr) {
      std::printf("PCRE2 rejects %s\n", pcre.c_str());
      return 1;
    }
    compiled.push_back({code, korvan::compile_regex(dialect.c_str()), dialect});
  }
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);

  // Agreement first.
  int matches = 0;
  for (const Compiled& c : compiled) {
    for (size_t v = 0; v < values.size(); ++v) {
      korvan::RegexResult r{};
      const int ours = korvan::regex_search(&r, values[v].c_str(), c.pattern.c_str());
      const int rc = pcre2_match(c.code, reinterpret_cast<PCRE2_SPTR>(values_utf8[v].data()),
                                 values_utf8[v].size(), 0, 0, data, nullptr);
      bool same = (ours == 1) == (rc >= 0);
      if (same && ours) {
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
        same = r.start_chars == utf8_chars(values_utf8[v], ov[0]) &&
               r.start_chars + r.length_chars == utf8_chars(values_utf8[v], ov[1]);
      }
      if (!same) {
        std::printf("disagreement: pattern %zu, value %zu\n", &c - compiled.data(), v);
        return 1;
      }
      matches += ours;
    }
  }
  const size_t calls = compiled.size() * values.size();
  std::printf("rule patterns: %zu patterns x %zu values (%.1f MB), %d matches\n", compiled.size(),
              values.size(), double(bytes) / 1e6, matches);

  int sink = 0;
  const Times as_called = best_of([&] {
    for (const Compiled& c : compiled)
      for (const auto& v : values) {
        korvan::RegexResult r;
        sink += korvan::regex_search(&r, v.c_str(), c.pattern.c_str());
      }
  });
  const Times once = best_of([&] {
    for (const Compiled& c : compiled)
      for (const auto& v : values) {
        korvan::RegexResult r;
        sink += korvan::regex_search(&r, v.c_str(), c.program);
      }
  });
  auto pcre_run = [&](uint32_t options) {
    return best_of([&] {
      for (const Compiled& c : compiled)
        for (const auto& v : values_utf8) {
          sink += pcre2_match(c.code, reinterpret_cast<PCRE2_SPTR>(v.data()), v.size(), 0, options,
                              data, nullptr) >= 0;
        }
    });
  };
  const Times pcre = pcre_run(0);
  const Times pcre_unchecked = pcre_run(PCRE2_NO_UTF_CHECK);
  auto row = [&](const char* name, const Times& t) {
    std::printf("  %-34s wall %8.2f ms  cpu %8.2f ms  %6.0f ns/call  ratio to pcre2 %.2f\n", name,
                t.wall * 1e3, t.cpu * 1e3, t.wall * 1e9 / double(calls), t.wall / pcre.wall);
  };
  row("regex_search, compiled per call", as_called);
  row("regex_search, compiled once", once);
  row("pcre2_match", pcre);
  row("pcre2_match, PCRE2_NO_UTF_CHECK", pcre_unchecked);
  std::printf("  (checksum %d)\n", sink);
  for (Compiled& c : compiled) pcre2_code_free(c.code);
  pcre2_match_data_free(data);
  const bool ok = as_called.wall <= pcre.wall;
  std::printf("  goal, as called no slower than pcre2_match: %s\n", ok ? "met" : "MISSED");
  return ok ? 0 : 1;
}

int nested_patterns() {
  std::printf("nested repetitions over 'a' runs (ns per byte; pcre2 for reference):\n");
  const char* patterns[] = {"(a*)*b",   "(a|a)*b",   "(a|aa)*c",   "(.*)*x",   "((a+)+)+b",
                            "(a*)*[b]", "(a|a)*[b]", "(a|aa)*[c]", "(.*)*[x]", "((a+)+)+[b]"};
  const size_t sizes[] = {1024, 4096, 16384, 65536};
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
  int failures = 0;
  for (const char* pattern : patterns) {
    std::printf("  %-12s", pattern);
    double per_byte_1k = 0, per_byte_64k = 0;
    pcre2_code* code = pcre_compile(pattern);
    for (size_t size : sizes) {
      const std::string text(size, 'a');
      // Enough calls for a measurable time at every size.
      const int calls = int(std::max<size_t>(1, (1 << 20) / size));
      int sink = 0;
      const Times t = best_of([&] {
        for (int i = 0; i < calls; ++i) {
          korvan::RegexResult r;
          sink += korvan::regex_search(&r, text.c_str(), pattern);
        }
      });
      if (sink != 0) ++failures;  // none of these may match
      const double per_byte = t.wall * 1e9 / double(calls) / double(size);
      const double cpu_per_byte = t.cpu * 1e9 / double(calls) / double(size);
      if (size == 1024) per_byte_1k = per_byte;
      if (size == 65536) per_byte_64k = per_byte;
      std::printf("  %2zuK %6.2f (cpu %6.2f)", size / 1024, per_byte, cpu_per_byte);
    }
    // PCRE2 once at 1 KB: it gives up at its match limit on most of these.
    const std::string text(1024, 'a');
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                               data, nullptr);
    std::printf("  pcre2 1K: %s", rc == PCRE2_ERROR_MATCHLIMIT ? "match limit"
                                  : rc >= 0                    ? "match"
                                                               : "no match");
    const bool ok = per_byte_64k <= 2 * per_byte_1k;
    std::printf("  %s\n", ok ? "linear" : "NOT LINEAR");
    if (!ok) ++failures;
    pcre2_code_free(code);
  }
  pcre2_match_data_free(data);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main() {
  const int rules = rule_patterns();
  const int nested = nested_patterns();
  return rules | nested;
}
