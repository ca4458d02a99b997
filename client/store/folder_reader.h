// Reading a folder data file the way every reader of the store sees it:
// DOS text mode (CR LF read as LF, a lone CR kept, the text ends at the
// first 0x1A), in pieces of at most 999 bytes as a 1000-byte line buffer
// takes them. A piece is a separator line only when it begins a line, so
// the tail of an over-long body line is never taken for one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/file.h"

namespace korvan::store {

inline constexpr size_t kPieceSize = 999;

class FolderReader {
 public:
  FolderReader() = default;
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;

  // Opens the data file. kNotFound for a missing file, kFailed otherwise.
  dos::Status open(const std::string& path);
  const std::string& path() const { return file_.path(); }

  // Reads the next piece. False at the end of the text: the end of the file,
  // a 0x1A, or a read error (see read_failed()).
  bool next();
  // The piece, NUL-terminated; its length counts its LF when it has one.
  const char* piece() const { return piece_; }
  size_t length() const { return length_; }
  bool begins_line() const { return begins_line_; }
  bool ends_line() const { return length_ > 0 && piece_[length_ - 1] == '\n'; }
  bool is_separator() const;

  // True when the text ended at a 0x1A.
  bool stopped_at_ctrl_z() const { return ctrl_z_; }
  // True when bytes follow that 0x1A: text that a text-mode rewrite would
  // drop. A single 0x1A closing the file (the DOS end mark) hides nothing.
  bool text_after_ctrl_z() const { return text_after_ctrl_z_; }
  bool read_failed() const { return read_failed_; }
  // True once a line end was a lone LF (no CR before it): a text-mode copy
  // of such a file is not its bytes as they stand.
  bool saw_bare_line_feed() const { return bare_lf_; }
  // The bytes of the file that the text is made of: all of them, or those
  // before the 0x1A that ended it. Known once the text has been read to its
  // end.
  uint64_t text_bytes() const { return ctrl_z_ ? consumed_ + stop_ : file_size_; }
  // Messages begun so far: the separator pieces returned.
  int separators() const { return separators_; }
  // Offset in the file of the first byte not yet taken into a piece: before
  // next(), where the coming piece begins; after it, where it ended (a CR LF
  // read as LF counts two bytes here).
  uint64_t raw_offset() const { return consumed_ + pos_; }

 private:
  bool fill();

  dos::File file_;
  uint64_t file_size_ = 0;
  uint64_t consumed_ = 0;        // raw bytes before buf_[0]
  std::unique_ptr<char[]> buf_;  // capacity_ bytes once opened
  size_t capacity_ = 0;
  size_t pos_ = 0, len_ = 0;
  size_t stop_ = SIZE_MAX;  // index of a 0x1A in buf_, if one was read
  bool eof_ = false;
  bool ctrl_z_ = false;
  bool text_after_ctrl_z_ = false;
  bool read_failed_ = false;
  bool bare_lf_ = false;
  bool begins_line_ = false;
  bool at_line_start_ = true;
  int separators_ = 0;
  char piece_[kPieceSize + 1] = {};
  size_t length_ = 0;
};

// A whole data file, already in memory, seen as FolderReader sees it, in
// one pass: where each message begins and where the text ends.
struct FolderTextScan {
  // Offset of each separator line (the start of each message).
  std::vector<uint64_t> separators;
  // The bytes the text is made of: all, or those before the 0x1A.
  uint64_t text_bytes = 0;
  bool stopped_at_ctrl_z = false;
  bool text_after_ctrl_z = false;
  // A line end from the first separator on is an LF without its CR.
  bool bare_line_feed_in_messages = false;
};
FolderTextScan scan_folder_text(std::string_view bytes);

}  // namespace korvan::store
