// Covers: tools/quillan/regex_search.cc
// A rules file's key (the pattern) compiled and searched for in a mail's
// text: pattern and text are the two parts of the input either side of the
// first NUL. A state of the matcher is a word, a text position and a
// count of fresh repetitions, and each is visited at most twice, so the
// steps of one search never exceed twice the states of the whole text.
#include "fuzz/fuzz_support.h"
#include "tools/quillan/regex_search.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan;
  fuzz::Input in(data, size);
  const std::string pattern(in.part('\0'));
  const std::string text = fuzz::c_text(in.rest());
  const RegexProgram program = compile_regex(pattern.c_str());
  RegexStats stats;
  RegexResult result{};
  const int found = regex_search(&result, text.c_str(), program, &stats);
  const uint64_t states = uint64_t(program.state_base.back()) * (text.size() + 1);
  if (stats.steps > 2 * states) __builtin_trap();
  if (found) {
    if (size_t(result.start_bytes) + result.length_bytes > text.size()) __builtin_trap();
    if (result.length_chars > result.length_bytes) __builtin_trap();
  }
  if (regex_search(nullptr, text.c_str(), pattern.c_str()) != found) __builtin_trap();
  return 0;
}
