/*
 * Backs a serial driver table with one in-memory line. The table's lambdas capture nothing, so
 * they reach their state through a file-wide pointer, which must be set before an operation or the
 * idle wait runs. Each byte accepted for sending may fire rules, whose replies wait in rx for
 * get_byte.
 */
#include "transport/modem/fake_serial_line.h"

namespace korvan {
namespace {
FakeLine* line = nullptr;
}  // namespace

void FakeLine::fire() {
  // Moving mark to the end of tx keeps a later trigger from matching text already used; an empty
  // trigger matches there at once, so its rule fires in the same call.
  while (next_rule < rules.size() && tx.find(rules[next_rule].trigger, mark) != std::string::npos) {
    mark = tx.size();
    peer_sends(rules[next_rule++].reply);
  }
}

void use_fake_line(FakeLine* l) { line = l; }

void fill_fake_driver(SerialDriverOps* ops) {
  *ops = SerialDriverOps{};
  ops->open = [](int16_t, const SerialPortParams*) -> int16_t {
    if (line->refuse_open) return -1;
    line->open = true;
    ++line->opens;
    return 0;
  };
  ops->set_dtr = [](int16_t, int16_t on) -> int16_t {
    line->dtr = on != 0;
    return 0;
  };
  ops->set_rts = [](int16_t, int16_t on) -> int16_t {
    line->rts = on != 0;
    return 0;
  };
  ops->dsr = [](int16_t) -> int16_t { return line->dsr ? 1 : 0; };
  ops->get_byte = [](int16_t) -> int16_t {
    if (line->rx.empty()) return -1;
    const uint8_t b = line->rx.front();
    line->rx.pop_front();
    return b;
  };
  ops->put_byte = [](int16_t, int16_t b) -> int16_t {
    ++line->puts;
    // With refuse_every 3, calls 3 and 6 fail; a refused byte never reaches tx, but its call
    // counts.
    if (line->refuse_every != 0 && line->puts % line->refuse_every == 0) return -1;
    line->tx += char(b);
    line->fire();
    // Checked after the rules, so a reply to the same byte is still queued.
    if (!line->drop_carrier_at.empty() &&
        line->tx.find(line->drop_carrier_at) != std::string::npos) {
      line->carrier = false;
    }
    return 0;
  };
  ops->rx_count = [](int16_t) -> int16_t { return int16_t(line->rx.size()); };
  ops->rx_flush = [](int16_t) { line->rx.clear(); };
  ops->tx_pending = [](int16_t) -> int16_t {
    // From 2, successive calls give 2, 1, 0.
    return int16_t(line->pending > 0 ? line->pending-- : 0);
  };
  ops->close = [](int16_t) {
    line->open = false;
    ++line->closes;
  };
  ops->carrier = [](int16_t) -> int16_t { return line->carrier ? 1 : 0; };
}

bool fake_line_idle() {
  ++line->idles;
  if (line->drop_carrier_when_idle) {
    line->carrier = false;
    return true;
  }
  if (!line->idle_keys.empty() && line->console != nullptr) {
    line->console->type(line->idle_keys);
    // Cleared so the keys are typed once.
    line->idle_keys.clear();
    return true;
  }
  return false;
}

}  // namespace korvan
