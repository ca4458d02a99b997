// Finds a text in a stream of received bytes, one byte at a time, letters
// compared ignoring ASCII case. It reports the match on the byte that ends
// the text's first occurrence, whatever came before: a partial match that
// fails falls back to the longest part of the text still matched, so "aab"
// is found in "aaab" and "login:" in "LLogin:".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvan {

class TextMatcher {
 public:
  explicit TextMatcher(std::string_view text);
  // Feeds one received byte; true when it completes the text. An empty
  // text is never found.
  bool feed(uint8_t b);
  // Starts again as if nothing had been received.
  void reset() { matched_ = 0; }

 private:
  std::string text_;          // folded to lower case
  std::vector<size_t> back_;  // back_[i]: longest proper border of text_[0..i]
  size_t matched_ = 0;
};

}  // namespace korvan
