#include "client/message_stream.h"

#include <strings.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "client/attachments.h"
#include "client/console_io.h"
#include "client/file_routines.h"
#include "client/folder_ops.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/store/folder_rewrite.h"
#include "client/store/records.h"
#include "client/text_fields.h"

namespace korvan {
namespace {

// An X-Attachments: value is cleaned into at most this many bytes.
constexpr int kAttachmentValueMax = 128;
constexpr char kAttachmentField[] = "X-Attachments:";

}  // namespace

int MessageStream::open(const char* folder) {
  const std::string name(folder);
  data_path_ = make_mailbox_path(name);
  const std::string index_path = make_mailbox_path(name + ".idx");
  // A move that stopped half way is finished before the folder is read.
  store::finish_interrupted_move({data_path_, index_path});
  index_ = dos::File::open_read(index_path, dos::Mode::kBinary);
  if (!index_.ok()) {
    report_file_error(kFileOpen, index_path);
    return 0;
  }
  if (!restart()) {
    index_ = dos::File();
    report_file_error(kFileOpen, data_path_);
    return 0;
  }
  return 1;
}

bool MessageStream::restart() {
  reader_ = std::make_unique<store::FolderReader>();
  pending_ = 0;
  last_number_ = 0;
  if (reader_->open(data_path_) == dos::Status::kOk) return true;
  reader_.reset();
  return false;
}

void MessageStream::note_attachment_line(const char* line) {
  constexpr size_t kFieldLength = sizeof kAttachmentField - 1;
  if (strncasecmp(line, kAttachmentField, kFieldLength) != 0) return;
  char value[kAttachmentValueMax + 1];
  if (copy_field_text(value, line + kFieldLength, kAttachmentValueMax) == 0) return;
  has_attachments_ = true;
  append_attachment_switches(value, &switches_);
}

int MessageStream::extract(int number, dos::File& out, const std::string& out_path, int hide) {
  has_attachments_ = false;
  switches_.clear();
  if (!index_.ok()) return 0;

  // The same space test as extract_messages: the size the index records.
  uint32_t need = 0;
  uint8_t record[store::kIndexRecordSize];
  if (number >= 1 && index_.seek(uint64_t(number - 1) * store::kIndexRecordSize) &&
      index_.read(record, sizeof record) == sizeof record) {
    need = store::decode_index_record(record).size;
  }
  if (drive_free_bytes(out_path) < need) {
    put_message(msg::kDiskSpaceShort, 1);
    put_crlf();
    return 0;
  }

  if ((number <= last_number_ || !reader_) && !restart()) {
    report_file_error(kFileOpen, data_path_);
    return 0;
  }
  last_number_ = number;
  store::FolderReader& reader = *reader_;

  while (pending_ < number && reader.next()) {
    if (reader.is_separator()) pending_ = reader.separators();
  }
  if (pending_ != number) {
    // The folder has fewer messages: nothing to write, unless the reader
    // stopped at text it cannot see.
    if (reader.read_failed() || reader.text_after_ctrl_z()) {
      report_file_error(kFileOpen, data_path_);
      return 0;
    }
    return 1;
  }

  const char* marker = message(msg::kHeaderEndMarker);
  const size_t marker_length = std::strlen(marker);
  bool in_header = true, hidden = false, wrote = true, ended = false;
  while (wrote && reader.next()) {
    if (reader.is_separator()) {
      pending_ = reader.separators();
      ended = true;
      break;
    }
    const char* line = reader.piece();
    // The rest of an over-long line shares the decision of its first piece.
    if (in_header && reader.begins_line()) {
      if (hide && !is_blank(line[0])) hidden = is_filtered_header(line) != 0;
      if (line[0] == '\n' ||
          (marker_length > 0 && std::strncmp(line, marker, marker_length) == 0)) {
        in_header = false;
        hidden = false;
      } else {
        note_attachment_line(line);
      }
    }
    if (!hidden) wrote = out.write(line, reader.length());
  }
  if (!wrote) {
    report_file_error(kFileAppend, out_path);
    return 0;
  }
  if (!ended && (reader.read_failed() || reader.text_after_ctrl_z())) {
    // A partial message would pass for the whole.
    report_file_error(kFileOpen, data_path_);
    return 0;
  }
  return 1;
}

}  // namespace korvan
