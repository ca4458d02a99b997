// The client's entry: options, start-up, main menu or batch run.
#pragma once

#include <cstdint>

namespace korvan {

// The label of the build's transport shown in the banner; each client
// program defines it.
const char* transport_label();

int client_main(int argc, char** argv);
void run_main_menu();
void print_banner();
void print_usage();
// 1 done or nothing to send; 0 nothing sent (or the sent ones could not be
// marked and moved).
int send_outbox_batch(int16_t batch_mode);

}  // namespace korvan
