#include "client/child_programs.h"

#include <cstring>
#include <string>
#include <vector>

#include "client/console_io.h"
#include "client/file_routines.h"
#include "client/message_ids.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/text_fields.h"
#include "platform/console/console.h"
#include "platform/dos/fs.h"
#include "platform/dos/path.h"
#include "platform/dos/process.h"
#include "platform/dos/sjis.h"

namespace korvan {
namespace {

// The runner's work buffer holds 129 characters and its NUL.
constexpr size_t kMaxCommandLine = 129;
// The line built for the viewer or the editor fits a 128-byte buffer.
constexpr size_t kMaxFileCommandLine = 127;
constexpr size_t kMaxWords = 10;
constexpr int kNotStarted = -1;

void report_cannot_run(const char* line) { put_message_format(msg::kCannotRun, 1, {line}); }

// The setting with its one "%s" replaced by the path and "%%" read as '%'.
// The scan steps over double-byte characters exactly as contains_text
// does, so only a "%s" that contains_text found is replaced. The setting
// is never handed to a formatter: any other '%' sequence stays as it is,
// and a second "%s" is copied as text. When the only "%s" was the tail of a
// "%%s" the path is appended with a blank, so the program still gets it.
std::string substitute_path(const char* setting, const std::string& path) {
  std::string line;
  bool substituted = false;
  for (const char* p = setting; *p != '\0';) {
    if (dos::is_sjis_lead(uint8_t(*p)) && p[1] != '\0') {
      line.append(p, 2);
      p += 2;
    } else if (p[0] == '%' && p[1] == '%') {
      line += '%';
      p += 2;
    } else if (p[0] == '%' && p[1] == 's' && !substituted) {
      line += path;
      substituted = true;
      p += 2;
    } else {
      line += *p++;
    }
  }
  if (!substituted) line += " " + path;
  return line;
}

// The command line that shows or edits `path`. The setting is read up to
// its field size even if a damaged record lacks the NUL.
std::string file_command_line(const char* setting, size_t field_size, const std::string& path) {
  const size_t length = strnlen(setting, field_size - 1);
  std::string line;
  line.reserve(length + 1 + path.size());
  line.append(setting, length);
  if (contains_text(line.c_str(), "%s", 0)) return substitute_path(line.c_str(), path);
  line.append(" ").append(path);
  return line;
}

// Permission bits of a file, or -1 when it cannot be read.
int permission_bits(const std::string& path) {
  dos::FileInfo info = dos::file_info(path);
  return info.status == dos::Status::kOk ? int(info.permissions) : -1;
}

// Runs a viewer or editor line; 0 when it was refused or not started.
int run_file_command(const std::string& line, int voice_message) {
  if (line.size() > kMaxFileCommandLine) {
    report_cannot_run(line.c_str());
    return 0;
  }
  if (g_voice_mode) put_message(voice_message, 1);
  return run_command_line(line.c_str()) == kNotStarted ? 0 : 1;
}

}  // namespace

int run_command_line(const char* line) {
  if (line == nullptr) line = "";
  // An over-long line is refused rather than cut: a cut word would run a
  // different program or name a different file.
  if (std::strlen(line) > kMaxCommandLine) {
    report_cannot_run(line);
    return kNotStarted;
  }
  std::vector<std::string> words = split_words(line);
  // An eleventh word is refused for the same reason: dropping it would run
  // the command with part of its arguments.
  if (words.empty() || words.size() > kMaxWords) {
    report_cannot_run(line);
    return kNotStarted;
  }
  console::flush();
  console::backend().suspend();
  dos::SpawnResult result = dos::spawn_and_wait(words);
  console::backend().resume();
  if (!result.started) {
    report_cannot_run(line);
    return kNotStarted;
  }
  return result.exit_status;
}

int run_viewer(const std::string& path) {
  std::string line =
      file_command_line(g_settings.viewer_command, sizeof g_settings.viewer_command, path);
  if (line.size() > kMaxFileCommandLine) return run_file_command(line, msg::kStartingViewer);
  // Read-only while the viewer runs: the write bits are taken away and the
  // file gets back exactly the mode it had, whatever the viewer did.
  int original = option1(kViewerReadOnly) ? permission_bits(path) : -1;
  if (original >= 0) dos::set_permissions(path, unsigned(original) & 0444u);
  int started = run_file_command(line, msg::kStartingViewer);
  if (original >= 0) dos::set_permissions(path, unsigned(original));
  return started;
}

int run_editor(const std::string& path) {
  return run_file_command(
      file_command_line(g_settings.editor_command, sizeof g_settings.editor_command, path),
      msg::kStartingEditor);
}

int show_in_viewer(const char* stem, const std::function<void(dos::File&)>& write_lines) {
  std::string path;
  dos::File list = create_temp_file(&path, stem, dos::Mode::kText);
  if (!list.ok()) {
    report_file_error(kFileCreate, path);
    return command_code::kEsc;
  }
  write_lines(list);
  if (!list.close()) {
    report_file_error(kFileCreate, path);
    dos::remove_file(path);
    return command_code::kEsc;
  }
  run_viewer(path);
  dos::remove_file(path);
  return 0;
}

}  // namespace korvan
