#include "transport/modem/modem_variant.h"

#include "client/default_variant.h"
#include "client/mail_save.h"
#include "client/message_ids.h"
#include "transport/modem/modem_transport.h"
#include "transport/modem/serial_settings.h"

namespace korvan {
namespace {

void finish_files_at_stop() { finish_inbox_appends(); }

}  // namespace

BuildVariant modem_variant() {
  BuildVariant table = default_variant("RS232C");
  table.batch_option = false;
  table.load_build_settings = load_serial_settings;
  table.extra_settings_file = {'r', msg::kSerialSettingsMenuLine, "rs232c.rc",
                               reload_serial_settings};
  table.mark_secret_line = mark_secret_line;
  table.before_exit = hang_up_line_left_up;
  return table;
}

void install_modem_build() {
  install_build_variant(modem_variant());
  set_emergency_stop_hook(finish_files_at_stop);
}

}  // namespace korvan
