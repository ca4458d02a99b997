#include "client/watch_loop.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "client/child_programs.h"
#include "client/console_io.h"
#include "client/mail_check.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/store/dates.h"
#include "client/text_fields.h"
#include "platform/console/console.h"
#include "platform/dos/env.h"
#include "platform/dos/process.h"

namespace korvan {
namespace {

constexpr uint32_t kSecondsPerMinute = 60;
constexpr uint32_t kMaxIntervalSeconds = 7200;

constexpr char kAnimation[] = "wrenlet";
constexpr char kAnimationExe[] = "wrenlet.exe";

// "Mon,  5 Jan 24 09:05:07": the hour and the minute sit at fixed columns.
constexpr size_t kDateTextSize = 24;
constexpr size_t kHourColumn = 15;
constexpr size_t kMinuteColumn = 18;

// The new-mail program is unset when the setting holds the keyword of
// msg::kNoneWord, in any letter case.
bool has_newmail_program() {
  return strcasecmp(g_settings.newmail_command, message(msg::kNoneWord)) != 0;
}

// The shipped new-mail program, the animation, is found as the header
// encoder is: on PATH, else installed beside this program. Any other
// program is run as the setting names it.
std::string newmail_command_line() {
  std::string line = g_settings.newmail_command;
  const std::string word = line.substr(0, line.find_first_of(" \t"));
  if (strcasecmp(word.c_str(), kAnimation) == 0 || strcasecmp(word.c_str(), kAnimationExe) == 0) {
    const std::string found = dos::find_companion_program(kAnimation);
    if (!found.empty()) line = found + line.substr(word.size());
  }
  return line;
}

// The program sees the interval in whole minutes and the messages received
// so far in this watch. A variable that cannot be set is no reason to stop.
void export_watch_state(uint32_t interval, uint16_t total) {
  dos::set_env("INTERVAL", std::to_string(interval / kSecondsPerMinute));
  dos::set_env("NEWMAIL", std::to_string(total));
}

void show_watch_status(uint16_t total) {
  put_crlf();
  char date[kDateTextSize] = {};
  store::format_current_date(date);
  if (g_voice_mode) {
    // A speech synthesizer reads the time better than the whole date.
    const std::string hour(date + kHourColumn, 2);
    const std::string minute(date + kMinuteColumn, 2);
    put_message_format(msg::kVoiceTime, 1, {hour, minute});
    put_message_format(msg::kWatchStatus, 1, {int(total)});
  } else {
    put_message_format(msg::kWatchStatus, 1, {date, int(total)});
  }
}

}  // namespace

int wait_interval(uint32_t start, uint32_t interval) {
  // Elapsed seconds in unsigned arithmetic, so a clock that wraps between
  // start and now still compares right.
  uint32_t elapsed = console::now_seconds() - start;
  if (elapsed > interval) return 1;
  put_message_format(msg::kWatchMinutesLeft, 1,
                     {unsigned((interval - elapsed) / kSecondsPerMinute)});
  for (;;) {
    elapsed = console::now_seconds() - start;
    if (elapsed > interval) return 1;
    if (console::key_waiting()) {
      console::skip_key();
      return 0;
    }
    console::flush();
    // The clock counts whole seconds, so waking once a second is enough to
    // see the interval pass; a key ends the wait at once.
    const uint32_t remaining_ms = (interval - elapsed + 1) * 1000u;
    console::wait_for_input(std::min<uint32_t>(remaining_ms, 1000));
  }
}

void watch_new_mail() {
  uint16_t total = 0;
  // watch_interval may be as large as 9999 minutes; the product fits 32 bits.
  const uint32_t interval =
      std::min<uint32_t>(kSecondsPerMinute * g_settings.watch_interval, kMaxIntervalSeconds);
  for (;;) {
    // Taken before the program runs: its running time counts against the
    // interval, so an animation that lasts the interval is followed at once
    // by the check.
    const uint32_t start = console::now_seconds();
    put_crlf();
    if (has_newmail_program()) {
      export_watch_state(interval, total);
      if (run_command_line(newmail_command_line().c_str()) != 0) break;
    } else {
      show_watch_status(total);
    }
    if (wait_interval(start, interval) == 0) break;
    if (g_no_network_mode) continue;
    const int stored = check_mail();
    if (stored < 0) break;
    total = uint16_t(total + stored);
  }
  put_crlf();
  put_message_format(msg::kWatchEnded, 1, {int(total)});
}

}  // namespace korvan
