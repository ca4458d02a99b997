#include "platform/console/terminal.h"

namespace console {

void OutputEncoder::feed(uint8_t b, std::string& out) { out.push_back(char(b)); }
void OutputEncoder::feed_escape(uint8_t b, std::string& out) { (void)b; (void)out; }
std::string sjis_pair_to_utf8(uint8_t lead, uint8_t trail, bool* wide) {
  (void)lead; (void)trail; if (wide) *wide = true; return {};
}
std::string unicode_to_sjis(char32_t cp) { (void)cp; return {}; }

}  // namespace console
