// Composing drafts: the compose loop for new messages, replies, forwards
// and duplicates (replies to all), the writing of a new draft, and the
// drafts left over from an earlier run.
//
// A draft is a text file "draft.NNN" in the temporary directory (CR LF on
// disk), created exclusively with mode 0600. Its lines: "From:" (when
// from_address is set), the recipients, "Cc:", "Bcc:", "In-Reply-To:" (when
// asked for), "Subject:", the lines of the header section of config.rc named
// by header_section_name, "X-Attachments:", the header end marker (the text
// of msg::kHeaderEndMarker alone on a line), an empty line and the body.
//
// Header values taken from the answered message never carry a control byte
// into the draft: no received text can add or end a header line.
#pragma once

#include <string>

#include "client/console_io.h"
#include "platform/dos/file.h"

namespace korvan {

// Mode 'n' composes new messages (folder and range are not used); 'r', 'f'
// and 'd' answer messages range.first..range.last of the folder, marking each
// answered message 'R', 'F' or 'D' once its draft is posted. The first
// failure ends the range.
void compose_messages(const char* folder, const Selection& range, char mode);
// The same with no folder and range: compose new messages ('n').
void compose_messages(char mode);

// Writes a new draft into `draft` (open for writing, empty) and closes it.
// `answered_path` is the extracted answered message ("" in mode n).
// 1 written; 0 abandoned (ESC, a fault shown, or a failed write reported).
int create_draft(dos::File& draft, const std::string& answered_path, char mode);

// Values taken from an answered message, each cleaned of control bytes.
struct AnsweredHeaders {
  std::string subject;            // the reply subject ("Re: ..."), at most 100 bytes
  std::string reply_address;      // Reply-To: when not empty, else From:
  std::string date;               // Date:, at most 128 bytes
  std::string display_name;       // of From:, at most 60 bytes
  std::string message_id;         // Message-Id:, at most 128 bytes
  bool address_too_long = false;  // refused rather than cut
};
// 1 read; 0 the file cannot be opened (reported).
int read_answered_headers(const std::string& path, AnsweredHeaders* headers);

// The reply subject of `subject` into `out` (101 bytes): empty stays empty,
// "Re:" in any case stays as it is, anything else gets "Re: " in front.
void make_reply_subject(char* out, const char* subject);

// Appends the lines of the config.rc header section named by
// header_section_name. 1 (also when there is no such section); 0 config.rc
// cannot be opened (reported).
int copy_header_section(dos::File& draft);

// Asks for a file name and appends the file's lines to the draft. 1 inserted
// or given up with ESC; 0 failed (reported).
int insert_file_into_draft(dos::File& draft);

// Writes the Subject: line. In mode n the subject is asked for (1, 0 on
// ESC); in the other modes `subject` already holds the reply subject.
int write_subject_header(dos::File& draft, std::string* subject, char mode);

// Writes the attribution lines and the answered message as quoted text.
// 1; 0 the message cannot be opened (reported).
int write_quoted_message(dos::File& draft, const std::string& answered_path,
                         const std::string& short_date, const std::string& display_name, char mode);

// The To: and Cc: lines of a duplicate: the reply address in front of every
// To: (or Apparently-To:) line, Cc: lines as they are. 1; 0 the message
// cannot be opened (reported).
int write_group_recipients(dos::File& draft, const std::string& answered_path,
                           const std::string& reply_address);

// The first character that is not a blank, TAB, CR or LF; the end of the
// text when there is none.
const char* skip_blanks(const char* text);

// Offers the drafts left in the temporary directory (only regular files
// owned by this user) and finishes the ones the user takes.
void recover_leftover_drafts();
// Edits, signs and posts one leftover draft. 1 posted (the caller deletes
// it); 0 not (the draft stays).
int finish_leftover_draft(const std::string& path);

}  // namespace korvan
