// What happens to one message of a mail check: the size test on its LIST
// reply, the scan of its header (the reply to TOP n 1) for the kill filter
// and the Message-Id, and storing the reply to RETR into the inbox.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "client/file_routines.h"
#include "client/store/folder_append.h"
#include "client/store/records.h"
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
// The free-space test of check_message_size for a message of `size` bytes
// on the drive of `dir`: 1 when more than twice the size is free; 0 after
// messages 71, 120 and 121. A build that receives into a staging file tests
// the temporary directory's drive with it as well.
int message_fits_on_drive(const std::string& dir, uint64_t size);

// Reads the reply to TOP n 1 up to its "." line. Header lines (up to the
// first empty line) are searched, as received, for the kill patterns
// (msg::kFirstKillPattern to msg::kLastKillPattern) when `kill` is set, and with `keep` the value
// of the Message-Id field (continuation lines joined, at most kMessageIdMax bytes) goes to
// *message_id (emptied first). 0 fetch the message; 2 a kill pattern matched (msg::kKilled; delete
// it unfetched); -1 the reply could not be read (the session cannot go on).
int scan_message_header(int keep, int kill, std::string* message_id);

// Where the lines of a retrieved message go, and how the message then joins
// the inbox. The core's sink (inbox_sink) appends straight to the inbox; a
// build that receives into a staging file first gives a sink of its own, and
// the reading, conversion and record of store_retrieved_message stay the
// same. The calls come in this order: begin, write_line for every line,
// then commit or rollback.
class RetrievedMessageSink {
 public:
  virtual ~RetrievedMessageSink() = default;
  // Opens the target and writes the separator line. False when it cannot;
  // failed_path() names the file.
  virtual bool begin() = 0;
  // One converted line with its line end. A line that begins like a
  // separator gets one blank in front (*escaped tells). After a failure
  // later writes do nothing and failed() is true.
  virtual void write_line(std::string_view line, bool* escaped) = 0;
  virtual bool failed() const = 0;
  // The message is whole: it and its index record join the inbox. False on
  // failure, with the inbox as it was.
  virtual bool commit(const store::MessageIndexRecord& record) = 0;
  // Drops what this message wrote.
  virtual void rollback() = 0;
  // The file whose open or write failed, or "".
  virtual std::string failed_path() const = 0;
  // How the file-error report names the failure (kFileAppend, kFileCreate).
  virtual int failed_kind() const { return kFileAppend; }
};
// The core's sink: the inbox, its files held open between messages and
// each message only flushed (finish_inbox_appends makes them durable).
RetrievedMessageSink& inbox_sink();
// The sink the variant table stages the next message in; null when it goes
// straight into the inbox.
RetrievedMessageSink* build_staging_sink();
// The inbox's one appender, shared by every sink that ends in the inbox, so
// finish_inbox_appends makes all of their messages durable.
store::FolderAppender& inbox_appender();

// Reads the reply to RETR up to its "." line and stores the message through
// `sink` with its index record (status '*'): the separator line, every line
// converted to Shift_JIS (header lines MIME-decoded when
// decode_received_headers is on), dot-unstuffed, a line that would read as
// a separator given one blank. 1 stored; 0 failed (the sink rolled back,
// the failure reported; after a failed write the rest of the reply is still
// read so the session stays in step).
int store_retrieved_message(RetrievedMessageSink& sink);
// The same through the table's staging sink, or else inbox_sink(): flushed
// to the inbox.
int store_retrieved_message();
// The messages stored since the last call are only flushed, and the inbox
// files stay open between them: this fsyncs and closes them. The session
// calls it before its QUIT (the server deletes at QUIT); false when the
// inbox cannot be made durable.
bool finish_inbox_appends();

}  // namespace korvan
