// The modem build's variant table: no batch option, the serial settings
// loaded after the settings cache and offered in the settings-file menu
// (key r), password lines masked in the line trace, and a line left up
// hung up at the end of the run.
#pragma once

#include "client/build_variant.h"

namespace korvan {

BuildVariant modem_variant();
// Installs the table, and makes the emergency stop leave the inbox whole
// (an append in progress undone) before the program ends.
void install_modem_build();

}  // namespace korvan
