// The options menu: the way to the settings files, folder maintenance, the
// trash, the folder search, attachment decoding, the shell, the user menu
// and the password change.
#pragma once

namespace korvan {

void options_menu();

}  // namespace korvan
