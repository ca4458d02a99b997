#include "client/draft_edit.h"

#include <cstring>

#include "client/build_variant.h"
#include "client/child_programs.h"
#include "client/code_conversion.h"
#include "client/compose.h"
#include "client/console_io.h"
#include "client/file_routines.h"
#include "client/folder_ops.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/settings.h"
#include "client/store/store_files.h"
#include "platform/dos/file.h"
#include "platform/dos/sjis.h"

namespace korvan {
namespace {

constexpr size_t kLineCapacity = 1000;

// The whole file as stored. False when it cannot be read.
bool read_file_bytes(const std::string& path, std::string* bytes) {
  bytes->clear();
  dos::File file = dos::File::open_read(path, dos::Mode::kBinary);
  if (!file.ok()) return false;
  char buf[8192];
  while (size_t n = file.read(buf, sizeof buf)) bytes->append(buf, n);
  return file.close();
}

// Scans the text of one piece for a half-width katakana byte. A lead byte
// takes the byte after it as its trail, also across the end of a piece of
// an over-long line (`carry` says the next piece begins with a trail byte).
bool has_halfwidth_kana(const char* piece, size_t length, bool* carry) {
  const size_t end = (length > 0 && piece[length - 1] == '\n') ? length - 1 : length;
  size_t i = *carry ? 1 : 0;
  *carry = false;
  while (i < end) {
    const auto c = uint8_t(piece[i]);
    if (dos::is_sjis_lead(c)) {
      if (i + 1 == end) {
        *carry = end == length;
        break;
      }
      i += 2;
      continue;
    }
    if (is_halfwidth_kana(c)) return true;
    ++i;
  }
  return false;
}

}  // namespace

int check_draft(const std::string& path, int report) {
  const std::string marker = std::string(message(msg::kHeaderEndMarker)) + "\n";
  const bool kana_test = !report || !option1(kConvertHalfwidthKana);
  dos::File file = dos::File::open_read(path, dos::Mode::kText);
  if (!file.ok()) {
    report_file_error(kFileOpen, path);
    return 0;
  }
  char piece[kLineCapacity];
  bool marker_seen = false;
  bool line_start = true;
  bool carry = false;
  while (size_t n = file.read_line(piece, sizeof piece)) {
    if (kana_test && has_halfwidth_kana(piece, n, &carry)) {
      if (report) put_message(msg::kHalfwidthKanaRefused, 1);
      file.close();
      return 0;
    }
    // Only a whole line can be the marker, never the tail of a long one.
    if (line_start && !marker_seen && marker == piece) marker_seen = true;
    line_start = piece[n - 1] == '\n';
  }
  file.close();
  if (!report || marker_seen) return 1;
  put_message_format(msg::kMarkerLineMissing, 1, {message(msg::kHeaderEndMarker)});
  return 0;
}

int edit_draft_until_valid(const std::string& path) {
  for (;;) {
    if (!run_editor(path)) return 0;
    if (check_draft(path, 1)) return 1;
    put_message(msg::kDraftInvalid, 1);
    put_crlf();
    put_message(msg::kEditAgainOrGiveUp, 0);
    if (wait_for_key("\r\x1b") == 0x1B) return 0;
  }
}

void reedit_outbox_messages(int first, int last) {
  int shift = 0;
  for (int i = first; i <= last; ++i) {
    const int n = i - shift;
    std::string path;
    dos::File draft = create_temp_file(&path, "draft", dos::Mode::kText);
    if (!draft.ok()) {
      report_file_error(kFileCreate, path);
      continue;
    }
    draft.close();
    std::string before;
    if (!extract_messages(store::kOutbox, n, n, path, 0) || !read_file_bytes(path, &before)) {
      dos::remove_file(path);
      continue;
    }
    const int valid = edit_draft_until_valid(path);
    std::string after;
    // A file that can no longer be read counts as changed: it is kept.
    const bool changed = !read_file_bytes(path, &after) || after != before;
    if (!valid || !changed) {
      dos::remove_file(path);
      continue;
    }
    // The edited text is deleted only once it is queued; until then it is
    // a leftover draft that the compose loop offers again.
    if (build_variant().post_draft_to_outbox == nullptr) continue;
    if (!move_messages(store::kOutbox, n, n, store::kTrash)) continue;
    // The messages behind n have moved up by one.
    ++shift;
    if (build_variant().post_draft_to_outbox(path, 0)) dos::remove_file(path);
  }
}

}  // namespace korvan
