// smtp_queue_outbox HOME DRAFT...: queues each draft in HOME's outbox the
// way the client posts a composed draft (addresses rewritten, aliases
// expanded, the index record written), for the SMTP tests and benchmark.
// A draft is a Shift_JIS text file as the compose step writes it.
#include <stdlib.h>

#include <cstdio>

#include "client/config_rc.h"
#include "client/home_paths.h"
#include "client/message_table.h"
#include "client/posting.h"
#include "client/settings.h"
#include "client/string_rc.h"
#include "platform/console/console.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: smtp_queue_outbox HOME DRAFT...\n");
    return 2;
  }
  setenv("KORVAN", argv[1], 1);
  korvan::set_default_settings(korvan::g_settings);
  if (!korvan::init_paths() || !korvan::load_message_table() || !korvan::parse_config_file()) {
    console::flush();
    std::fprintf(stderr, "smtp_queue_outbox: %s: the settings cannot be read\n", argv[1]);
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    if (!korvan::post_draft_to_outbox(argv[i], 0)) {
      console::flush();
      std::fprintf(stderr, "smtp_queue_outbox: %s: not queued\n", argv[i]);
      return 1;
    }
  }
  console::flush();
  return 0;
}
