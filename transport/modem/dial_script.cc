#include "transport/modem/dial_script.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "client/child_programs.h"
#include "client/console_io.h"
#include "client/file_routines.h"
#include "client/message_ids.h"
#include "client/text_fields.h"
#include "platform/dos/file.h"
#include "platform/dos/sjis.h"
#include "transport/modem/modem_transport.h"
#include "transport/modem/serial_settings.h"

namespace korvan {
namespace {

// The file is read 127 bytes at a time; a longer line comes as several.
constexpr size_t kPieceBuffer = 128;
constexpr int kArgumentLimit = 128;
constexpr int kPauseDigits = 2;
constexpr int kSectionNameLimit = 20;
constexpr int kResultBuffer = 256;

int (*test_runner)(const char*) = nullptr;

enum class Step { kNext, kFail, kReturn };

// The argument behind the keyword, cleaned (at most `limit` bytes).
std::string argument(const char* rest, int limit) {
  char text[kArgumentLimit + 1];
  copy_field_text(text, rest, limit);
  return text;
}

// The text between the first and the last double quote of the argument;
// empty without two quotes.
std::string quoted_argument(const char* rest) {
  char text[kArgumentLimit + 1];
  copy_field_text(text, rest, kArgumentLimit);
  take_quoted_text(text);
  return text;
}

// The escapes of talk: backslash n LF, backslash r CR, two backslashes one.
// A backslash before any other byte is sent with it, a trailing one as it
// stands. A double-byte character passes whole, so a trail byte 0x5C is
// never taken for a backslash.
std::string translate_escapes(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (dos::is_sjis_lead(uint8_t(c)) && i + 1 < text.size()) {
      out += c;
      out += text[++i];
    } else if (c == '\\' && i + 1 < text.size()) {
      const char next = text[++i];
      if (next == 'n') {
        out += '\n';
      } else if (next == 'r') {
        out += '\r';
      } else if (next == '\\') {
        out += '\\';
      } else {
        out += c;
        --i;  // the byte after it is read as itself (it may begin a character)
      }
    } else {
      out += c;
    }
  }
  return out;
}

Step modem_command(const char* rest) {
  const std::string command = quoted_argument(rest);
  char result[kResultBuffer];
  const int answered = send_modem_command(command.c_str(), result);
  if (answered != 0 && strncasecmp(result, "OK", 2) == 0) return Step::kNext;
  if (answered != 0 && std::strncmp(result, "CONNECT", 7) == 0) {
    put_message(msg::kModemConnected, 1);
    return Step::kNext;
  }
  if (answered != 0 && std::strncmp(result, "BUSY", 4) == 0) {
    put_message(msg::kModemBusy, 1);
    return Step::kFail;
  }
  put_message_format(msg::kModemError, 1, {shown_outside_text(result)});
  return Step::kFail;
}

Step onhook(const char*) {
  put_message(msg::kHangingUp, 0);
  put_char('.');
  wait_one_second();
  put_char('.');
  wait_one_second();
  // The guard time of silence before and after the escape to command mode;
  // the second after it counts from when the escape has left the port.
  if (send_raw_text("+++") == 0) return Step::kFail;
  drain_send_queue();
  put_char('.');
  wait_one_second();
  put_crlf();
  char result[kResultBuffer];
  // The modem's answer is shown, not tested: the line is going down anyway.
  if (send_modem_command("ATH0", result) == 0) return Step::kFail;
  put_message(msg::kHungUp, 1);
  return Step::kNext;
}

Step pause(const char* rest) {
  const std::string digits = argument(rest, kPauseDigits);
  int seconds = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') break;
    seconds = seconds * 10 + (c - '0');
  }
  for (int i = 0; i < seconds; ++i) wait_one_second();
  return Step::kNext;
}

Step talk(const char* rest) {
  std::string text = translate_escapes(quoted_argument(rest));
  if (text.empty() || (text.back() != '\r' && text.back() != '\n')) text += "\r\n";
  return send_raw_text(text.c_str()) == 0 ? Step::kFail : Step::kNext;
}

Step wait(const char* rest) {
  return wait_for_text(quoted_argument(rest).c_str()) == 0 ? Step::kFail : Step::kNext;
}

Step echo(const char* rest) {
  put_text(quoted_argument(rest), 1);
  return Step::kNext;
}

// The port is let go while the program runs; the line itself stays up.
Step run_extern(const char* rest) {
  const std::string command = quoted_argument(rest);
  drain_send_queue();
  close_port_keeping_lines();
  const int status =
      test_runner != nullptr ? test_runner(command.c_str()) : run_command_line(command.c_str());
  // The port is opened again even when the program did not start, so the
  // hang-up that follows the failure can still drop DTR.
  if (open_serial_port() == 0) {
    put_message(msg::kSerialPortNotOpened, 1);
    return Step::kFail;
  }
  return status < 0 ? Step::kFail : Step::kNext;
}

Step return_now(const char*) { return Step::kReturn; }

Step debug(const char* rest) {
  const std::string word = argument(rest, kArgumentLimit);
  if (strcasecmp(word.c_str(), "on") == 0) modem_link().debug_trace = true;
  if (strcasecmp(word.c_str(), "off") == 0) modem_link().debug_trace = false;
  return Step::kNext;
}

struct Command {
  const char* keyword;
  Step (*run)(const char* rest);
};

// Tested in this order, each over the keyword's own length: a line that
// begins with a keyword's letters is that command.
constexpr Command kCommands[] = {
    {"modem", modem_command}, {"onhook", onhook},     {"pause", pause},
    {"talk", talk},           {"wait", wait},         {"echo", echo},
    {"extern", run_extern},   {"return", return_now}, {"debug", debug},
};

Step run_line(const char* line, int line_number) {
  for (const Command& command : kCommands) {
    if (starts_with_ignoring_case(line, command.keyword)) {
      return command.run(line + std::strlen(command.keyword));
    }
  }
  put_message_format(msg::kUnknownScriptLine, 1, {line_number});
  return Step::kNext;
}

bool names_section(const char* line, const char* section) {
  char name[kSectionNameLimit + 1];
  copy_field_text(name, line + 1, kSectionNameLimit);
  return std::strcmp(name, section) == 0;
}

}  // namespace

int run_dial_script(const char* section) {
  const std::string path = make_rc_path(kSerialSettingsText);
  dos::File file = dos::File::open_read(path, dos::Mode::kText);
  if (!file.ok()) {
    report_file_error(kFileOpen, path);
    return 0;
  }
  bool inside = false;
  int line_number = 0;
  char line[kPieceBuffer];
  while (file.read_line(line, sizeof line) != 0) {
    ++line_number;
    if (is_comment_line_char(line[0])) continue;
    if (line[0] == ':') {
      if (inside) return 1;
      inside = names_section(line, section);
      continue;
    }
    if (!inside) continue;
    const Step step = run_line(line, line_number);
    if (step == Step::kFail) return 0;
    if (step == Step::kReturn) return 1;
  }
  // A read that failed part way is no end of the section.
  if (file.error() != 0) {
    report_file_error(kFileOpen, path);
    return 0;
  }
  if (inside) return 1;
  put_message(msg::kNoDialSection, 1);
  return 0;
}

namespace dial_script_testing {
void set_runner(int (*runner)(const char*)) { test_runner = runner; }
}  // namespace dial_script_testing

}  // namespace korvan
