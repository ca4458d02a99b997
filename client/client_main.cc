#include "client/client_main.h"

#include <strings.h>

#include <cstring>

#include "client/build_variant.h"
#include "client/compose.h"
#include "client/console_io.h"
#include "client/file_routines.h"
#include "client/format.h"
#include "client/mail_check.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/options_menu.h"
#include "client/outbox_menu.h"
#include "client/posting.h"
#include "client/reading_menus.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/smtp_session.h"
#include "client/start_up.h"
#include "client/store/records.h"
#include "client/store/store_files.h"
#include "client/verify.h"
#include "client/watch_loop.h"
#include "platform/console/console.h"
#include "platform/console/terminal.h"

namespace korvan {

namespace {

constexpr char kMainMenuKeys[] = "simcoqw?\xFF";

// The watch loop may start only with both times set and the network on.
bool watch_allowed() {
  return g_settings.idle_minutes != 0 && g_settings.watch_interval != 0 && !g_no_network_mode;
}

}  // namespace

ClientOptions parse_client_options(int argc, char** argv) {
  ClientOptions options;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // Without the batch option b is no option letter at all.
    const bool batch = build_variant().batch_option;
    if ((arg[0] != '-' && arg[0] != '/') ||
        std::strpbrk(arg, batch ? "nNvVpPbB" : "nNvVpP") == nullptr) {
      options.legal = false;
      return options;
    }
    if (std::strpbrk(arg, "nN")) options.no_network = true;
    if (std::strpbrk(arg, "vV")) options.verify = true;
    if (std::strpbrk(arg, "pP")) options.forget_password = true;
    if (const char* b = batch ? std::strpbrk(arg, "bB") : nullptr) {
      char next = b[1];
      options.batch_mode = (next >= '0' && next <= '9') ? int16_t(next - '0' + 1) : 1;
      if (options.batch_mode > 3) {
        options.legal = false;
        return options;
      }
    }
  }
  return options;
}

void print_usage() {
  put_crlf();
  put_text("Illegal option.", 1);
  put_text("korvan [-nvp] (n:noNet mode  v:Verify mailbox  p:clear Password)", 1);
  if (build_variant().batch_option) {
    put_text("      [-b<n>] (b:Batch mode  <n>:0.check&send 1.check 2.send)", 1);
  }
}

void print_banner() {
  put_crlf();
  put_message(msg::kBannerName, 1);
  put_message(msg::kBannerTitle, 1);
  put_message(msg::kBannerProtocols, 1);
  if (g_voice_mode) return;
  put_text(format_text("      for %s", {build_variant().transport_label}), 1);
  put_message_format(msg::kBannerUserAndServer, 1,
                     {g_settings.user_name, g_settings.mail_server_host});
}

void run_main_menu() {
  for (;;) {
    put_crlf();
    put_message(msg::kMainMenuTitle, 1);
    if (!g_voice_mode) {
      put_crlf();
      put_message(msg::kMainMenuKeys, 1);
    }
    put_message(msg::kKeyPrompt, 0);
    uint8_t key = wait_for_key(kMainMenuKeys);
    put_crlf();
    switch (key) {
      case 's':
        compose_messages('n');
        break;
      case 'i':
        inbox_menu();
        break;
      case 'm':
        folder_menu();
        break;
      case 'o':
        options_menu();
        break;
      case 'c':
        check_mail();
        break;
      case 'w':
        if (watch_allowed()) watch_new_mail();
        break;
      case '?':
        if (g_voice_mode) {
          put_message(msg::kMainMenuKeys, 1);
        } else {
          print_banner();
        }
        break;
      case kIdleCode:
        watch_new_mail();
        break;
      case 'q':
        return;
      default:
        break;
    }
  }
}

int send_outbox_batch(int16_t batch_mode, bool* incomplete) {
  if (incomplete) *incomplete = false;
  if (g_no_network_mode) return 0;
  int queued = int(file_size(make_mailbox_path(std::string(store::kOutbox) + store::kIndexSuffix)) /
                   store::kIndexRecordSize);
  if (queued == 0) {
    if (batch_mode == 3) put_message(msg::kNoMail, 1);
    return 1;
  }
  int sent = send_outbox_messages(1, queued);
  if (sent < queued && incomplete) *incomplete = true;
  if (sent == 0) return 0;
  if (!file_sent_outbox_messages(1, sent) && incomplete) *incomplete = true;
  return 1;
}

namespace {

int run_client(const ClientOptions& options) {
  if (build_variant().start_terminal != nullptr) build_variant().start_terminal();
  if (!load_settings(options.forget_password)) return 1;
  g_voice_mode = strcasecmp(message(msg::kVoiceSwitch), "Voice") == 0;
  select_console_output(int16_t(g_settings.machine_type));
  if (g_settings.password_mode > 2) g_no_network_mode = 0;
  if (options.verify || option1(kVerifyAtStart)) verify_mailboxes();
  print_banner();

  const int16_t batch = options.batch_mode;
  if (g_no_network_mode) {
    put_message(msg::kNoNetworkMode, 1);
  } else if (option1(kCheckAtStart) || g_settings.password_mode > 2 || batch == 1 || batch == 2) {
    put_crlf();
    if (check_mail() < 0 && (g_settings.password_mode > 2 || batch != 0)) {
      put_message(msg::kFailedGivingUp, 1);
      return 1;
    }
  }

  bool send_incomplete = false;
  if (batch == 0) {
    run_main_menu();
  } else if (batch == 1 || batch == 3) {
    put_crlf();
    send_outbox_batch(batch, &send_incomplete);
  }

  if (option1(kEmptyTrashAtExit)) empty_trash();
  put_crlf();
  put_message(msg::kEnding, 1);
  // A batch run that could not send all of its queued mail has failed.
  return send_incomplete ? 1 : 0;
}

}  // namespace

int client_main(int argc, char** argv) {
  select_console_output('D');
  ClientOptions options = parse_client_options(argc, argv);
  if (!options.legal) {
    print_usage();
    console::flush();
    return 1;
  }
  if (options.no_network) g_no_network_mode = 1;
  // A batch run may have no terminal at all (cron, nohup, a timer): there
  // the end of input means that nobody pressed a key.
  console::set_batch_input(options.batch_mode != 0);
  int code = run_client(options);
  if (build_variant().before_exit != nullptr) build_variant().before_exit();
  console::flush();
  return code;
}

}  // namespace korvan
