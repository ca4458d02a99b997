// One pass over the messages of a folder, for the menus that extract a
// range one message at a time.
#pragma once

#include <memory>
#include <string>

#include "client/store/folder_reader.h"
#include "platform/dos/file.h"

namespace korvan {

// The messages of one folder, one at a time, in a single pass over its data
// file: extracting message k after message k - 1 reads on from where that
// one ended instead of from the start of the file.
class MessageStream {
 public:
  // 1 opened; 0 the index or the data file cannot be opened (reported).
  int open(const char* folder);
  // Appends message `number` to `out` (opened in text mode, named
  // `out_path` in reports) as extract_messages writes a range of one: its
  // lines without the separator, the filtered header fields left out when
  // `hide` is non-zero. Numbers should rise from call to call; a number at
  // or below the last one reads the file again from its start.
  // 1 written (nothing when the folder has no such message); 0 not: no
  // space for it, or the folder or `out` failed (reported).
  int extract(int number, dos::File& out, const std::string& out_path, int hide);
  // Whether the header of the message last extracted holds a non-empty
  // "X-Attachments:" line, and the switch letters of such lines (at most
  // 30; characters other than letters, digits, '.', '_' and '-' are
  // dropped, since the switches come from the sender and go to a batch file).
  bool has_attachments() const { return has_attachments_; }
  const std::string& attachment_switches() const { return switches_; }

 private:
  bool restart();
  void note_attachment_line(const char* line);

  std::string data_path_;
  dos::File index_;
  std::unique_ptr<store::FolderReader> reader_;
  // The separator of message `pending_` has been read and its lines not.
  int pending_ = 0;
  int last_number_ = 0;
  bool has_attachments_ = false;
  std::string switches_;
};

}  // namespace korvan
