// The message list of one folder, page by page (or one message at a time
// in voice mode), returning what the user chose.
#pragma once

#include <functional>

#include "client/console_io.h"
#include "client/store/records.h"
#include "platform/dos/file.h"

namespace korvan {

// {0, 0}: empty folder or no index; {kEsc, kEsc} ESC; a range within
// 1..n; {1, n} for '*'; command_code::kBase + key for one of `keys`.
Selection select_messages(const char* folder, const char* title, const char* keys,
                          const char* prompt, const char* heading, int keep);
Selection page_message_list(const char* folder, const char* title, const char* keys,
                            const char* prompt, const char* heading, int keep);
Selection step_message_list(const char* folder, const char* title, const char* keys,
                            const char* prompt, const char* heading, int keep);
// The list of a user folder (`heading` the message of its column heading)
// until the user leaves it with ESC: `on_range(first, last)` for each range
// chosen. An empty folder says so and ends the list.
void list_folder_ranges(const char* folder, const char* title, int heading,
                        const std::function<void(int, int)>& on_range);
void print_index_entry(int count, int number, const store::MessageIndexRecord& record);
// The number of the first unread record, or 0 after msg::kNoUnreadMail.
int find_first_unread(dos::File& index);
// Asks for a text and offers, one at a time, the messages of `folder` whose
// lines hold it (in the inbox, whose `keys` hold TAB, the first unread
// message comes first). The number the user took, or 0 (none, ESC, or the
// data file cannot be opened, which is reported).
int search_message_text(dos::File& index, const char* folder, const char* keys, int count);
// Forgets the remembered page, the remembered message and the search text,
// as at the start of a run.
void reset_message_list_state();

}  // namespace korvan
