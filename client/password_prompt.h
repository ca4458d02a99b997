// Asking for the POP password on the console.
#pragma once

namespace korvan {

// Asks for the POP password into buf (at least 17 bytes), hidden, until
// 1 to 16 bytes are typed. 1 typed; 0 ESC (message 66 shown).
int prompt_password(char* buf);

}  // namespace korvan
