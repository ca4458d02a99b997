/*
 * Repeats a hidden password question until an accepted length is typed or ESC gives up.
 */
#include "client/password_prompt.h"

#include "client/console_io.h"
#include "client/message_ids.h"
#include "client/password.h"

namespace korvan {

int prompt_password(char* buf) {
  put_crlf();
  for (;;) {
    put_message(msg::kPopPasswordPrompt, 0);
    int r = input_line(buf, int(kPasswordLength), kInputHidden);
    if (r == command_code::kEsc) {
      put_crlf();
      put_message(msg::kFailedGivingUp, 1);
      return 0;
    }
    // Any other result, such as an empty line, asks again.
    if (r > 0 && r <= int(kPasswordLength)) return 1;
  }
}

}  // namespace korvan
