#include "transport/modem/modem_variant.h"

#include "client/default_variant.h"
#include "client/mail_save.h"
#include "client/mail_staging.h"
#include "client/message_ids.h"
#include "transport/modem/modem_transport.h"
#include "transport/modem/serial_settings.h"

namespace korvan {
namespace {

void finish_files_at_stop() { finish_inbox_appends(); }

// A remote shell's tty echoes what is typed; a gateway does not.
bool shell_echoes() { return serial_option(kEchoMode) && !serial_option(kGatewayMode); }

void hold_line_for_check() {
  if (serial_option(kSendThenCheck)) modem_link().keep_line = true;
}

bool release_kept_line() {
  const bool kept = modem_link().keep_line;
  modem_link().keep_line = false;
  return kept;
}

// A line left up (a send whose first message could not be extracted, a
// check that did not run) is closed as any other: exit command, hang-up.
void end_kept_line() {
  modem_link().keep_line = false;
  hang_up_line_left_up();
}

RetrievedMessageSink* staging() { return serial_option(kStaging) ? &staging_file_sink() : nullptr; }

}  // namespace

BuildVariant modem_variant() {
  BuildVariant table = default_variant("RS232C");
  table.batch_option = false;
  table.load_build_settings = load_serial_settings;
  table.extra_settings_file = {'r', msg::kSerialSettingsMenuLine, "rs232c.rc",
                               reload_serial_settings};
  table.mark_secret_line = mark_secret_line;
  table.before_exit = hang_up_line_left_up;
  table.line_echoes = shell_echoes;
  table.line_keeping = {hold_line_for_check, release_kept_line, end_kept_line};
  table.retrieved_message_sink = staging;
  return table;
}

void install_modem_build() {
  install_build_variant(modem_variant());
  set_emergency_stop_hook(finish_files_at_stop);
}

}  // namespace korvan
