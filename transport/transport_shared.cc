/*
 * Prints the notices for a timed-out or closed connection, and sends text through a caller's
 * writer in pieces built in a small stack buffer, with each LF replaced by the given line end.
 */
#include "transport/transport_shared.h"

#include "client/console_io.h"

namespace korvan {

void report_transport_status(int status) {
  if (status == kStatusTimedOut) {
    put_text("Time out occurred.", 1);
  } else if (status == kStatusClosed) {
    put_text("Host closed connection.", 1);
  }
}

int send_staged(std::string_view text, const StagedWriter& write, std::string_view line_end) {
  // One byte stays free for the NUL that flush adds.
  constexpr size_t kPiece = kStagingArea - 1;
  char staging[kStagingArea];
  size_t staged = 0;
  int total = 0;
  auto flush = [&]() -> bool {
    if (staged == 0) return true;
    staging[staged] = '\0';
    const int sent = write(staging, static_cast<int>(staged));
    // A short write fails the whole send: the result is 0 even if earlier pieces went out.
    if (sent != static_cast<int>(staged)) return false;
    total += sent;
    staged = 0;
    return true;
  };
  for (const char c : text) {
    // Flush first so the line end made from an LF stays in one piece.
    const size_t need = c == '\n' ? line_end.size() : 1;
    if (staged + need > kPiece && !flush()) return 0;
    if (c == '\n') {
      for (const char e : line_end) staging[staged++] = e;
    } else {
      staging[staged++] = c;
    }
  }
  if (!flush()) return 0;
  return total;
}

}  // namespace korvan
