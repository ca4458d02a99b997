#include "transport/line_piece.h"

namespace korvan {

int LinePieceReader::read(char* buffer, const Options& options, NextByte next, void* context,
                          OnByte on_byte, bool* over_long) {
  continues_ = false;
  *over_long = false;
  for (int n = 0;; ++n) {
    int b = held_;
    held_ = -1;
    if (b < 0) b = next(context);
    if (b < 0) return 0;
    buffer[n] = static_cast<char>(b);
    if (n == options.limit) {
      // The byte at the limit starts the next piece, unless it is the LF of
      // a CR LF: then the line ended here and the LF is dropped.
      if (!(b == '\n' && buffer[n - 1] == '\r')) {
        held_ = b;
        continues_ = true;
      }
      buffer[n] = '\0';
      *over_long = true;
      return options.limit;
    }
    if (on_byte != nullptr) on_byte(context, uint8_t(b));
    if (b == '\n') {
      if (n > 0 && buffer[n - 1] == '\r') {
        if (options.fold_double_cr && n > 1 && buffer[n - 2] == '\r') {
          buffer[n - 1] = '\n';
          buffer[n] = '\0';
          return n;
        }
        buffer[n + 1] = '\0';
        return n + 1;
      }
      // A bare LF still hands out CR LF.
      buffer[n] = '\r';
      buffer[n + 1] = '\n';
      buffer[n + 2] = '\0';
      return n + 2;
    }
  }
}

}  // namespace korvan
