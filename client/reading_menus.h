// The inbox and folder menus and the action menu on a selection.
#pragma once

namespace korvan {

// The inbox menu, the folder menu, and emptying the trash folder.
void inbox_menu();
void folder_menu();
void empty_trash();

void message_action_menu(const char* folder, const char* title, int first, int last);
// command_code::kEmptyEnter (TAB: next hit) or command_code::kEsc (ESC).
int search_hit_menu(const char* folder, const char* title, int number);
void read_messages(const char* folder, int first, int last);
void print_messages(const char* folder, int first, int last);
void save_messages_to_file(const char* folder, int first, int last);
void add_senders_to_address_book(const char* folder, int first, int last);

}  // namespace korvan
