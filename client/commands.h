// Entry points of the menus and mail sessions that the main menu and the
// start-up call.
#pragma once

#include <cstdint>

namespace korvan {

void compose_messages(char mode);
void inbox_menu();
void folder_menu();
void options_menu();
// Number of messages fetched, or -1 on failure.
int check_mail();
void watch_new_mail();
void verify_mailboxes();
void empty_trash();
// Sends outbox messages first..last; the count sent, from the first.
int send_outbox_messages(int first, int last);
int set_message_status(const char* folder, int first, int last, char status);
int move_messages(const char* source, int first, int last, const char* target);
int rebuild_address_index();
int rebuild_signature_index();

}  // namespace korvan
