// What happens to one message of a mail check: the size test on its LIST
// reply, the scan of its header (the reply to TOP n 1) for the kill filter
// and the Message-Id, and storing the reply to RETR into the inbox.
//
// check_message_size and store_retrieved_message each live in a translation
// unit of their own (message_size_check.cc, mail_save.cc): the modem build
// links its own variants in their place.
#pragma once

#include <cstring>
#include <string>

#include "transport/transport.h"

namespace korvan {

// Room for a Message-Id in the mail log.
inline constexpr int kMessageIdMax = 128;

// Reads the data lines of a multi-line reply, after its "+OK", as the
// transport hands them out: whole lines, or the pieces of an over-long line.
// The end of the reply is found on the raw piece, before any conversion,
// and only on a piece that begins a line, so neither a line that converts to
// "." nor the rest of an over-long line ever ends a message early.
class ReplyReader {
 public:
  // The next piece into `buffer` (kTransportLineBuffer bytes): the length the
  // transport returned, or 0 when the read failed. NUL bytes in the piece
  // become blanks, so the piece is a C string of that length.
  int next(char* buffer) {
    line_start_ = !continues_;
    const int n = transport_read_line(buffer);
    if (n <= 0) {
      continues_ = false;
      terminator_ = false;
      return 0;
    }
    continues_ = transport_line_continues() != 0;
    for (int i = 0; i < n; ++i) {
      if (buffer[i] == '\0') buffer[i] = ' ';
    }
    terminator_ = line_start_ && !continues_ && n == 3 && std::memcmp(buffer, ".\r\n", 3) == 0;
    return n;
  }
  // The piece just read begins a line (it is not the rest of a longer one).
  bool line_start() const { return line_start_; }
  // The rest of the piece's line comes with the next read.
  bool continues() const { return continues_; }
  // The piece is the line "." that ends the reply.
  bool terminator() const { return terminator_; }

 private:
  bool line_start_ = true;
  bool continues_ = false;
  bool terminator_ = false;
};

// The size test on a LIST reply ("+OK n size"): 1 fetch, 0 skip (the message
// stays on the server). The size is the number after the last blank (line
// end and trailing blanks left out); a reply without a blank is fetched
// untested. Skipped: a size above receive_size_limit x 1000 (msg::kSizeLimitExceeded
// and msg::kNotFetched), or free space of the home directory's drive not above twice the
// size (msg::kDiskSpaceShort, msg::kNotFetched and msg::kFreeAndNeeded).
int check_message_size(const char* reply);

// Reads the reply to TOP n 1 up to its "." line. Header lines (up to the
// first empty line) are searched, as received, for the kill patterns
// (msg::kFirstKillPattern to msg::kLastKillPattern) when `kill` is set, and with `keep` the value
// of the Message-Id field (continuation lines joined, at most kMessageIdMax bytes) goes to
// *message_id (emptied first). 0 fetch the message; 2 a kill pattern matched (msg::kKilled; delete
// it unfetched); -1 the reply could not be read (the session cannot go on).
int scan_message_header(int keep, int kill, std::string* message_id);

// Reads the reply to RETR up to its "." line and appends the message to the
// inbox with its index record (status '*'): the separator line, every line
// converted to Shift_JIS (header lines MIME-decoded when
// decode_received_headers is on), dot-unstuffed, a line that would read as
// a separator given one blank. 1 stored and flushed to disk; 0 failed (the
// inbox is put back as it was, the failure reported; after a failed write
// the rest of the reply is still read so the session stays in step).
int store_retrieved_message();
// The messages stored since the last call are only flushed, and the inbox
// files stay open between them: this fsyncs and closes them. The session
// calls it before its QUIT (the server deletes at QUIT); false when the
// inbox cannot be made durable.
bool finish_inbox_appends();

}  // namespace korvan
