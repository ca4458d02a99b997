#include "platform/console/terminal.h"

namespace console {

void KeyDecoder::feed(uint8_t b, std::string& keys) { keys.push_back(char(b)); }
void KeyDecoder::flush_escape(std::string& keys) { (void)keys; }
void KeyDecoder::finish_escape(std::string& keys) { (void)keys; }
void KeyDecoder::finish_utf8(std::string& keys) { (void)keys; }

}  // namespace console
