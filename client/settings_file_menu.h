// The settings-file menu: config.rc, signatur.rc, reserved.rc and the two
// batch files opened in the editor; a file the editor changed is read again
// (config.rc reloaded and cached, the indexes rebuilt).
#pragma once

namespace korvan {

void edit_settings_file_menu();

}  // namespace korvan
