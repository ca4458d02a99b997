// The decode menu: messages of a user folder given to decode.bat with the
// switches of their X-Attachments: line.
#pragma once

namespace korvan {

void decode_attachment_menu();

}  // namespace korvan
