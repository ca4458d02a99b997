// Reading config.rc into the settings record.
#pragma once

#include <cstdint>

namespace korvan {

// Reads config.rc into a fresh record and, on success only, replaces the
// live record with it. 1 ok; 0 failed (reported), live record unchanged.
int parse_config_file();
// Key test: 1 when `line` begins with `key` (ASCII case folded) and holds
// '='; the value after the first '=' is cleaned into `out` (max bytes, out
// holds max + 1). 0 otherwise, with `out` emptied when the key matched but
// no '=' followed.
int match_config_key(char* out, const char* line, const char* key, int max);
uint16_t parse_number_value(const char* value, uint16_t old_number);
uint16_t parse_yes_no_bit(const char* value, uint16_t word, int bit);
// Dotted IPv4 address, first number in the lowest byte. Exactly "0" gives
// 0; anything but four numbers 0..255 sets *valid false and gives 0.
uint32_t parse_dotted_address(const char* value, bool* valid = nullptr);
void report_missing_config_key(const char* key);

}  // namespace korvan
