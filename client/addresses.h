// Address texts of header fields: the items of an address list, their
// display names and bare addresses.
#pragma once

namespace korvan {

// One item of a comma-separated address list into out (max + 1 bytes).
// Returns the comma that ends the item (continue one after it), or nullptr.
const char* next_address_item(char* out, const char* in, int max);
// Display name of the first item of an address text; out holds max + 1.
void extract_display_name(char* out, const char* address, int max);
// Bare address of one item; out holds strlen(item) + 1. 1 ok; 0 bad (reported).
int extract_mail_address(char* out, const char* item);

}  // namespace korvan
