// Editing a draft until it is valid, the validity test, and taking queued
// outbox messages back into the editor.
#pragma once

#include <string>

namespace korvan {

// Runs the editor on the draft until check_draft passes. After an invalid
// draft the user chooses between editing again (Enter) and giving up (ESC).
// 1 valid; 0 the editor could not be started or the user gave up.
int edit_draft_until_valid(const std::string& path);

// Validity of a text file. With `report` set, the header end marker line (the
// text of msg::kHeaderEndMarker alone on a line) is required, half-width katakana fail
// only when convert_halfwidth_kana is off, and a fault is shown (msg::kHalfwidthKanaRefused
// or 70). With `report` clear nothing is shown, no marker is required and
// half-width katakana always fail. 1 valid; 0 not, or the file cannot be
// opened (reported).
int check_draft(const std::string& path, int report);

// Re-edits outbox messages first..last. A message whose text the user
// changed (judged by content, not by time stamp) goes to the trash and its
// new text is queued at the end of the outbox; an unchanged one stays where
// it was. An edited text that could not be queued stays in the temporary
// directory as a leftover draft, so no edit is lost.
void reedit_outbox_messages(int first, int last);

}  // namespace korvan
