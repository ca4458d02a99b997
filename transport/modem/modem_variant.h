// The modem build's variant table: no batch option, the serial settings
// loaded after the settings cache and offered in the settings-file menu
// (key r), password lines masked in the line trace, a line left up hung up
// at the end of the run, and the mail dialogues over the line: echo lines
// dropped in echo mode, the line kept up from a send to a mail check
// (send_then_check), and received mail staged in a work file (staging).
#pragma once

#include "client/build_variant.h"

namespace korvan {

BuildVariant modem_variant();
// Installs the table, and makes the emergency stop leave the inbox whole
// (an append in progress undone) before the program ends.
void install_modem_build();

}  // namespace korvan
