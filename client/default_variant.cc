/*
 * Fills the variant table with the core's terminal start, outbox posting and outbox menu, plus the
 * caller's transport label.
 */
#include "client/default_variant.h"

#include "client/outbox_menu.h"
#include "client/posting.h"
#include "platform/console/terminal.h"

namespace korvan {
namespace {

// Adapts the table's std::string path to the C string that post_draft_to_outbox takes.
int post_draft(const std::string& draft_path, int signature) {
  return post_draft_to_outbox(draft_path.c_str(), signature);
}

}  // namespace

BuildVariant default_variant(const char* transport_label) {
  BuildVariant table;
  table.transport_label = transport_label;
  table.start_terminal = console::init_terminal;
  table.post_draft_to_outbox = post_draft;
  table.outbox_menu = outbox_menu;
  return table;
}

}  // namespace korvan
