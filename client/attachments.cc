#include "client/attachments.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/console_io.h"
#include "client/file_routines.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/settings.h"
#include "client/text_fields.h"
#include "platform/console/console.h"
#include "platform/dos/env.h"
#include "platform/dos/file.h"
#include "platform/dos/fs.h"
#include "platform/dos/path.h"
#include "platform/dos/process.h"
#include "platform/dos/sjis.h"

namespace korvan {
namespace {

constexpr char kAttachmentField[] = "X-Attachments:";
constexpr size_t kAttachmentFieldLength = sizeof kAttachmentField - 1;
constexpr int kValueMax = 128;
// Header lines are read in pieces of at most 999 bytes.
constexpr size_t kLinePieceSize = 1000;
constexpr int kDirectoryMax = 128;
constexpr int kFileBodyMax = 8;
constexpr int kFileExtMax = 4;
// "ATTACH=" and the path.
constexpr size_t kAttachEntryMax = 129;

bool is_word_end(char c) { return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A '\' that is the trail byte of a double-byte character is no separator.
bool is_separator_at(const std::string& text, size_t i) {
  return text[i] == '/' || (text[i] == '\\' && !is_double_byte_trail(text.c_str(), i));
}

bool starts_with_switch_word(const char* value) {
  if (value[0] == '-') return true;
  if (value[0] != '/') return false;
  // On this system "/home/..." is a path: a DOS switch word never holds a
  // directory separator.
  for (const char* p = value + 1; !is_word_end(*p); ++p) {
    if (dos::is_sjis_lead(uint8_t(*p)) && p[1] != '\0') {
      ++p;
    } else if (*p == '/' || *p == '\\') {
      return false;
    }
  }
  return true;
}

// A-Z to a-z, leaving both bytes of a double-byte character alone (a trail
// byte may lie in A-Z).
void lower_ascii(std::string* text) {
  for (size_t i = 0; i < text->size(); ++i) {
    char& c = (*text)[i];
    if (dos::is_sjis_lead(uint8_t(c)) && i + 1 < text->size()) {
      ++i;
    } else if (c >= 'A' && c <= 'Z') {
      c = char(c - 'A' + 'a');
    }
  }
}

std::string join_words(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) line += (line.empty() ? "" : " ") + w;
  return line;
}

// The path with its drive resolved and made absolute: decode.bat runs in
// another directory, where a relative name would find another file.
std::string absolute_path(const std::string& path) {
  dos::HostPath resolved = dos::resolve_drive(path);
  if (resolved.status != dos::Status::kOk) return path;
  if (!resolved.path.empty() && resolved.path[0] == dos::kPathSeparator) return resolved.path;
  std::string cwd = dos::current_directory();
  if (cwd.empty()) return resolved.path;
  if (!dos::ends_with_separator(cwd)) cwd += dos::kPathSeparator;
  return cwd + resolved.path;
}

bool batch_file_exists(const std::string& path) {
  const dos::FileInfo info = dos::file_info(path);
  return info.status == dos::Status::kOk && info.is_regular;
}

// The interpreter of msg::kShell (it may carry words of its own), then the
// batch file and its arguments.
std::vector<std::string> batch_argv(const std::string& batch,
                                    const std::vector<std::string>& args) {
  std::vector<std::string> argv = split_words(message(msg::kShell));
  argv.push_back(batch);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

enum class RunResult { kRan, kNotStarted, kDirectoryFailed };

// Runs the batch argv with the terminal in its normal mode, in `dir` when
// one is given. msg::kCannotRun is shown when the interpreter did not start.
RunResult run_batch(const std::vector<std::string>& argv, const std::string* dir) {
  console::flush();
  console::backend().suspend();
  bool dir_failed = false;
  const dos::SpawnResult result =
      dir == nullptr ? dos::spawn_and_wait(argv) : dos::spawn_and_wait_in(*dir, argv, &dir_failed);
  console::backend().resume();
  if (dir_failed) return RunResult::kDirectoryFailed;
  if (!result.started) {
    put_message_format(msg::kCannotRun, 1, {join_words(argv)});
    return RunResult::kNotStarted;
  }
  return RunResult::kRan;
}

// The directory the user named, or "" for one that is not there. An empty
// answer is the current directory; "X:" is the current directory of drive
// X; a final separator is dropped.
std::string chosen_directory(const char* answer) {
  std::string dir = dos::normalise_path(answer);
  if (dir.empty()) return ".";
  if (dir.size() > 1 && dos::ends_with_separator(dir)) dir.pop_back();
  if (dir.back() == ':') dir += '.';
  dos::HostPath resolved = dos::resolve_drive(dir);
  if (resolved.status != dos::Status::kOk || !dos::is_directory(resolved.path)) return "";
  return resolved.path;
}

std::string filtered_switches(const std::string& switches) {
  std::string out;
  for (size_t i = 0; i < switches.size() && out.size() < kAttachmentSwitchesMax; ++i) {
    if (dos::is_sjis_lead(uint8_t(switches[i])) && i + 1 < switches.size()) {
      ++i;
    } else if (is_attachment_switch_char(switches[i])) {
      out += switches[i];
    }
  }
  return out;
}

// Sets NAME=value; false (the failed entry shown) when it cannot be set or
// the entry is longer than max_entry.
bool set_entry(const char* name, const std::string& value, size_t max_entry = std::string::npos) {
  const std::string entry = std::string(name) + "=" + value;
  if (entry.size() <= max_entry && dos::set_env(name, value)) return true;
  put_text("set <" + entry + "> failed.", 1);
  return false;
}

}  // namespace

bool is_attachment_switch_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

void append_attachment_switches(const char* value, std::string* switches) {
  if (!starts_with_switch_word(value)) return;
  for (const char* p = value + 1; !is_word_end(*p); ++p) {
    if (switches->size() >= kAttachmentSwitchesMax) return;
    if (dos::is_sjis_lead(uint8_t(*p)) && p[1] != '\0') {
      ++p;
    } else if (is_attachment_switch_char(*p)) {
      *switches += *p;
    }
  }
}

int read_attachment_switches(const char* folder, int number, std::string* switches) {
  switches->clear();
  const std::string path = make_mailbox_path(folder);
  dos::File file = dos::File::open_read(path, dos::Mode::kText);
  if (!file.ok()) {
    report_file_error(kFileOpen, path);
    return 0;
  }
  int found = 0;
  if (seek_to_message(file, number)) {
    char piece[kLinePieceSize];
    bool line_start = true;
    while (size_t length = file.read_line(piece, sizeof piece)) {
      const bool ends_line = piece[length - 1] == '\n';
      if (line_start) {
        // A header without its empty line ends at the next message.
        if (piece[0] == '\n' || is_separator_line(piece)) break;
        if (strncasecmp(piece, kAttachmentField, kAttachmentFieldLength) == 0) {
          char value[kValueMax + 1];
          if (copy_field_text(value, piece + kAttachmentFieldLength, kValueMax) > 0) {
            found = 1;
            append_attachment_switches(value, switches);
          }
        }
      }
      line_start = ends_line;
    }
  }
  file.close();
  return found;
}

int decode_attachments(const std::string& message_path, const std::string& switches) {
  const std::string batch = make_rc_path("decode.bat");
  if (!batch_file_exists(batch)) {
    put_message(msg::kNoDecodeBatch, 1);
    return 0;
  }
  std::vector<std::string> args = {absolute_path(message_path)};
  // One word of plain characters, whatever the caller pre-filled it from.
  const std::string word = filtered_switches(switches);
  if (!word.empty()) args.push_back(word);
  const std::vector<std::string> argv = batch_argv(absolute_path(batch), args);
  for (;;) {
    put_message(msg::kOutputDirectoryPrompt, 0);
    char answer[kDirectoryMax + 1] = {};
    std::memcpy(answer, g_settings.default_directory,
                strnlen(g_settings.default_directory, kDirectoryMax));
    const int typed = input_line(answer, kDirectoryMax, kInputEdit | kInputDoubleByte);
    if (typed == command_code::kEsc) return 0;
    const std::string dir = chosen_directory(answer);
    if (!dir.empty()) {
      switch (run_batch(argv, &dir)) {
        case RunResult::kRan:
          return 1;
        case RunResult::kNotStarted:
          return 0;
        case RunResult::kDirectoryFailed:
          break;
      }
    }
    put_message(msg::kNoSuchDirectory, 1);
  }
}

int encode_attachments(const std::string& attach_path, std::string* value) {
  const std::string batch = make_rc_path("encode.bat");
  if (!batch_file_exists(batch)) {
    put_message(msg::kNoEncodeBatch, 1);
    return 0;
  }
  for (char& c : *value) {
    if (c == ',') c = ' ';
  }
  std::string name;
  if (starts_with_switch_word(value->c_str())) {
    const size_t blank = value->find(' ');
    if (blank != std::string::npos) name = field_text(value->c_str() + blank + 1, kValueMax);
    (*value)[0] = '/';
  } else {
    name = field_text(value->c_str(), kValueMax);
  }
  name = name.substr(0, name.find(' '));

  std::string ext;
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) {
    ext = field_text(name.c_str() + dot, kFileExtMax);
    lower_ascii(&ext);
    name.resize(dot);
  }
  size_t body_start = 0;
  for (size_t i = name.size(); i > 0; --i) {
    if (is_separator_at(name, i - 1)) {
      body_start = i;
      break;
    }
  }
  if (body_start == 0) {
    const size_t colon = name.find(':');
    if (colon != std::string::npos) body_start = colon + 1;
  }
  std::string body = field_text(name.c_str() + body_start, kFileBodyMax);
  lower_ascii(&body);

  // The child sees ATTACH as a host path: a drive is resolved here.
  const dos::HostPath attach = dos::resolve_drive(attach_path);
  const std::string attach_value = attach.status == dos::Status::kOk ? attach.path : attach_path;
  if (!set_entry("FILEBODY", body) || !set_entry("FILEEXT", ext) ||
      !set_entry("ATTACH", attach_value, kAttachEntryMax)) {
    return 0;
  }
  return run_batch(batch_argv(batch, split_words(*value)), nullptr) == RunResult::kRan ? 1 : 0;
}

}  // namespace korvan
