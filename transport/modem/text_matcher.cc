/*
 * A Knuth-Morris-Pratt search: the constructor builds the fallback table that feed() follows on a
 * mismatch, so no received byte is looked at twice.
 */
#include "transport/modem/text_matcher.h"

namespace korvan {
namespace {
char fold(uint8_t b) { return (b >= 'A' && b <= 'Z') ? char(b - 'A' + 'a') : char(b); }
}  // namespace

TextMatcher::TextMatcher(std::string_view text) : back_(text.size(), 0) {
  for (char c : text) text_.push_back(fold(uint8_t(c)));
  for (size_t i = 1, k = 0; i < text_.size(); ++i) {
    while (k > 0 && text_[i] != text_[k]) k = back_[k - 1];
    if (text_[i] == text_[k]) ++k;
    back_[i] = k;
  }
}

bool TextMatcher::feed(uint8_t b) {
  if (text_.empty()) return false;
  char c = fold(b);
  while (matched_ > 0 && text_[matched_] != c) matched_ = back_[matched_ - 1];
  if (text_[matched_] == c) ++matched_;
  if (matched_ == text_.size()) {
    // Keeping the border lets hits overlap: "aa" in "aaaa" ends on bytes 1, 2 and 3.
    matched_ = back_[matched_ - 1];
    return true;
  }
  return false;
}

}  // namespace korvan
