// The client's entry: options, start-up, main menu or batch run.
#pragma once

#include <cstdint>

namespace korvan {

struct ClientOptions {
  bool legal = true;
  bool no_network = false;
  bool verify = false;
  bool forget_password = false;
  // 0 interactive; 1 check and send; 2 check only; 3 send only.
  int16_t batch_mode = 0;
};
ClientOptions parse_client_options(int argc, char** argv);

int client_main(int argc, char** argv);
void run_main_menu();
void print_banner();
void print_usage();
// 1 done or nothing to send; 0 nothing sent. `incomplete`, when given, is
// set when a send was tried and did not send every queued message, or the
// sent ones could not be marked and moved.
int send_outbox_batch(int16_t batch_mode, bool* incomplete = nullptr);

}  // namespace korvan
