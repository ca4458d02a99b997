#include "client/store/folder_reader.h"

#include <algorithm>
#include <cstring>

#include "client/store/records.h"

namespace korvan::store {
namespace {

constexpr size_t kBufferSize = size_t{64} * 1024;
constexpr char kCtrlZ = 0x1A;

}  // namespace

dos::Status FolderReader::open(const std::string& path) {
  // The text translation is done here rather than by the file, so that a
  // whole buffer is split with memchr instead of byte by byte.
  file_ = dos::File::open_read(path, dos::Mode::kBinary);
  if (!file_.ok()) return file_.status();
  file_size_ = file_.size();
  // Not zero-filled: only the bytes read are ever looked at.
  if (!buf_) buf_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
  return dos::Status::kOk;
}

bool FolderReader::fill() {
  if (eof_ || !file_.ok()) return false;
  // Only an unfinished CR can be left over; it moves to the front.
  const size_t keep = len_ - pos_;
  std::memmove(buf_.get(), buf_.get() + pos_, keep);
  consumed_ += pos_;
  pos_ = 0;
  len_ = keep;
  const size_t got = file_.read(buf_.get() + len_, kBufferSize - len_);
  if (got == 0) {
    eof_ = true;
    if (file_.error() != 0) read_failed_ = true;
    return false;
  }
  if (const void* z = std::memchr(buf_.get() + len_, kCtrlZ, got)) {
    stop_ = static_cast<const char*>(z) - buf_.get();
    eof_ = true;  // nothing after the 0x1A is ever read
  }
  len_ += got;
  return true;
}

bool FolderReader::next() {
  length_ = 0;
  begins_line_ = at_line_start_;
  while (length_ < kPieceSize && !ctrl_z_) {
    const size_t end = std::min(len_, stop_);
    if (pos_ == end) {
      if (pos_ == stop_) {
        ctrl_z_ = true;
        text_after_ctrl_z_ = consumed_ + stop_ + 1 < file_size_;
        break;
      }
      if (!fill()) break;
      continue;
    }
    const char* s = buf_.get() + pos_;
    const size_t n = std::min(end - pos_, kPieceSize - length_);
    const char* lf = static_cast<const char*>(std::memchr(s, '\n', n));
    const size_t before_lf = lf ? size_t(lf - s) : n;
    const char* cr = static_cast<const char*>(std::memchr(s, '\r', before_lf));
    if (cr == nullptr) {
      const size_t take = lf ? before_lf + 1 : n;
      // A CR is always taken together with the byte after it, so an LF
      // reached here has no CR before it.
      if (lf) bare_lf_ = true;
      std::memcpy(piece_ + length_, s, take);
      length_ += take;
      pos_ += take;
      if (lf) break;
      continue;
    }
    const size_t run = size_t(cr - s);
    std::memcpy(piece_ + length_, s, run);
    length_ += run;
    pos_ += run;
    // A CR is read together with the byte after it, which may still be
    // unread; a CR LF pair is one LF, any other CR stays.
    if (pos_ + 1 == len_ && stop_ == SIZE_MAX && fill()) continue;
    if (pos_ + 1 < std::min(len_, stop_) && buf_[pos_ + 1] == '\n') {
      piece_[length_++] = '\n';
      pos_ += 2;
      break;
    }
    piece_[length_++] = '\r';
    ++pos_;
  }
  piece_[length_] = '\0';
  if (length_ == 0) return false;
  at_line_start_ = ends_line();
  if (is_separator()) ++separators_;
  return true;
}

bool FolderReader::is_separator() const {
  return begins_line_ && is_separator_line(piece_, length_);
}

}  // namespace korvan::store
