// The variant table: the points at which a client build varies the core.
//
// The core is one copy for every client program. Where a build differs, the
// core calls an entry of the table in use; each program's main installs its
// table before anything else runs (default_variant.h has the table of the
// TCP/IP builds), and tests install tables of their own to run the core
// under another build's behaviour in the same binary. An entry that is
// empty (nullptr) is documented with what the core does without it.
#pragma once

#include <string>

namespace korvan {

class RetrievedMessageSink;

struct BuildVariant {
  // The label of the build's transport in the banner ("PktDriver").
  const char* transport_label = "";
  // Takes the terminal for the run (raw keys, Ctrl-C ignored). Empty: the
  // terminal is left as it is (tests drive a fake console).
  void (*start_terminal)() = nullptr;
  // Posts a finished draft to the outbox: 1 queued, 0 not (the reason
  // shown); the caller deletes a posted draft. Empty: a finished draft is
  // not posted and stays in the temporary directory, where the next compose
  // offers it as a leftover draft.
  int (*post_draft_to_outbox)(const std::string& draft_path, int signature) = nullptr;
  // The outbox screen: 1 compose a new message, 0 end. Empty: a new message
  // is composed once per call, without the outbox screen.
  int (*outbox_menu)(char mode) = nullptr;

  // The command line has the batch option -b<n> (and the usage its line).
  bool batch_option = true;
  // The build's own settings, taken after the settings cache and before the
  // address-book and signature indexes: 1 go on, 0 the start-up fails
  // (reported). Empty: the build has none.
  int (*load_build_settings)() = nullptr;
  // One more settings file in the settings-file menu. Empty (key 0): none.
  struct SettingsFileEntry {
    char key = 0;
    int menu_line = 0;                // the message that offers the key
    const char* file_name = nullptr;  // in rc/
    void (*reload)() = nullptr;       // after the editor changed the file
  } extra_settings_file;
  // Called just before a command line that carries a password goes to the
  // transport, so the build's line trace can mask it and its echo. Empty:
  // nothing is traced.
  void (*mark_secret_line)() = nullptr;
  // The last step of every run, whatever its outcome. Empty: nothing.
  void (*before_exit)() = nullptr;

  // True while the far end echoes every line the client types: the POP3,
  // SMTP and password-change dialogues then read and drop one line after
  // each command, and one per line end of a message's text. Empty: no echo.
  bool (*line_echoes)() = nullptr;
  // A line that is costly to bring up kept up from a send of the outbox
  // menu to a mail check right after it. Empty entries: every close ends
  // the line and no check follows a send.
  struct LineKeeping {
    // Before the outbox menu sends: the closes that follow leave the line
    // up when the build's settings ask for it.
    void (*hold)() = nullptr;
    // Clears the hold; true when it was still set (the line is up for the
    // check that follows).
    bool (*release)() = nullptr;
    // Clears the hold and ends a line still left up: the normal close
    // (exit dialogue, hang-up).
    void (*end)() = nullptr;
  } line_keeping;
  // Where each retrieved message is received before it joins the inbox,
  // or null to receive it straight into the inbox. While it is not null the
  // size test wants room on the temporary directory's drive as well. Empty:
  // never staged.
  RetrievedMessageSink* (*retrieved_message_sink)() = nullptr;
};

// The table in use.
const BuildVariant& build_variant();
// Makes a copy of `table` the table in use, from now on. Each program's
// main calls it first; tests call it to swap tables.
void install_build_variant(const BuildVariant& table);

}  // namespace korvan
