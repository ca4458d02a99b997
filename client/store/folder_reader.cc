#include "client/store/folder_reader.h"

#include <algorithm>
#include <cstring>

#include "client/store/records.h"

namespace korvan::store {
namespace {

constexpr size_t kBufferSize = size_t{64} * 1024;
// A small folder gets a buffer of its size, down to this.
constexpr size_t kLeastBuffer = 1024;
constexpr char kCtrlZ = 0x1A;

}  // namespace

dos::Status FolderReader::open(const std::string& path) {
  // The text translation is done here rather than by the file, so that a
  // whole buffer is split with memchr instead of byte by byte.
  file_ = dos::File::open_read(path, dos::Mode::kBinary);
  if (!file_.ok()) return file_.status();
  file_size_ = file_.size();
  // Room for the whole file and the byte a CR waits for, up to the most a
  // read takes. Not zero-filled: only the bytes read are ever looked at.
  const size_t wanted = size_t(std::clamp<uint64_t>(file_size_ + 2, kLeastBuffer, kBufferSize));
  if (!buf_ || capacity_ < wanted) {
    buf_ = std::make_unique_for_overwrite<char[]>(wanted);
    capacity_ = wanted;
  }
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
  const size_t got = file_.read(buf_.get() + len_, capacity_ - len_);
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

namespace {

// The scan of one byte: a line start after each LF (alone or after its
// CR: the pair is one line end, a lone CR ends nothing), where a separator
// is recorded. False at a 0x1A, which ends the text. A separator that would
// run past the end of the text never matches: its prefix holds no 0x1A.
class TextScanner {
 public:
  TextScanner(std::string_view bytes, FolderTextScan* scan) : bytes_(bytes), scan_(scan) {}
  void line_start(size_t at) {
    if (is_separator_line(bytes_.data() + at, bytes_.size() - at)) scan_->separators.push_back(at);
  }
  bool take(size_t i) {
    if (bytes_[i] == kCtrlZ) return false;
    if (bytes_[i] != '\n') return true;
    if (!scan_->separators.empty() && (i == 0 || bytes_[i - 1] != '\r'))
      scan_->bare_line_feed_in_messages = true;
    line_start(i + 1);
    return true;
  }

 private:
  std::string_view bytes_;
  FolderTextScan* scan_;
};

// Bytes up to the end of the text (a 0x1A or the end of `bytes`), in one
// pass. Blocks of a fixed size are tested without branches (the compiler
// makes vector code of it) and looked at byte by byte only when they hold
// a 0x1A or an LF that may begin a separator ("\n$") or lacks its CR.
size_t scan_text(std::string_view bytes, FolderTextScan* scan) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  TextScanner scanner(bytes, scan);
  if (n == 0) return 0;
  scanner.line_start(0);
  if (!scanner.take(0)) return 0;
  constexpr size_t kBlock = 64;
  size_t i = 1;
  for (; i + kBlock < n; i += kBlock) {
    // The block's bytes are at[1] to at[kBlock]; at[0] and at[kBlock + 1]
    // are their neighbours.
    const unsigned char* at = b + i - 1;
    unsigned char hit = 0;
    for (size_t k = 1; k <= kBlock; ++k) {
      hit |= static_cast<unsigned char>(
          ((at[k] == '\n') & ((at[k - 1] != '\r') | (at[k + 1] == '$'))) | (at[k] == kCtrlZ));
    }
    if (hit == 0) continue;
    for (size_t k = 0; k < kBlock; ++k) {
      if (b[i + k] != '\n' && b[i + k] != kCtrlZ) continue;
      if (!scanner.take(i + k)) return i + k;
    }
  }
  for (; i < n; ++i)
    if (!scanner.take(i)) return i;
  return n;
}

}  // namespace

FolderTextScan scan_folder_text(std::string_view bytes) {
  FolderTextScan scan;
  scan.text_bytes = scan_text(bytes, &scan);
  scan.stopped_at_ctrl_z = scan.text_bytes < bytes.size();
  scan.text_after_ctrl_z = scan.text_bytes + 1 < bytes.size();
  return scan;
}

}  // namespace korvan::store
