// The modem transport under the table every transport passes: the serial
// BIOS driver on a pty, a gateway at its far end relaying to the loopback
// servers of the cases. Where a socket stack reports an error, the modem
// build shows the gateway's answer, or loses its carrier; it has no
// time-outs of its own, so a wait for a silent server ends when the user
// gives up (ESC and y, which count while the line trace is on).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "client/settings.h"
#include "client/test_support.h"
#include "platform/serial/line_wait.h"
#include "platform/serial/serial_bios.h"
#include "transport/modem/line_gateway.h"
#include "transport/modem/modem_transport.h"
#include "transport/modem/serial_settings.h"
#include "transport/transport_conformance.h"

namespace korvan {
namespace {

using testing::Report;
using testing::TransportConformance;

// Pauses of the transport (its one-second waits, the looks for room in the
// send queue) pass at once; a wait for the line blocks as it would.
class SkipClock : public serial::Clock {
 public:
  uint64_t now_ms() override { return serial::SystemClock().now_ms() + skipped_; }
  int timeout_until(uint64_t deadline_ms) override {
    return deadline_ms == serial::kForever ? -1 : 0;
  }
  void idle_until(uint64_t deadline_ms) override {
    const uint64_t now = now_ms();
    if (deadline_ms != serial::kForever && deadline_ms > now) skipped_ += deadline_ms - now;
  }

 private:
  uint64_t skipped_ = 0;
};

SkipClock skip_clock;
std::unique_ptr<testing::LineGateway> gateway;

void set_up_line() {
  modem_testing::reset();
  set_default_serial_settings(serial_settings);
  serial_settings.driver_type = kDriverFbios;
  serial_settings.port = 0;
  serial_settings.serial_options |= 1u << kGatewayMode;
  // The answer to the stop question is taken without Enter.
  g_settings.option_word1 &= ~(1u << kHoldKeyMode);
  serial::set_clock(&skip_clock);
  gateway = std::make_unique<testing::LineGateway>();
}

void tear_down_line() {
  gateway.reset();
  serial::serial_bios_reset();
  serial::set_clock(nullptr);
  modem_testing::reset();
}

// The trace on, as a dial script's debug leaves it, so ESC may end a wait;
// the user gives up at once.
void give_up(testing::TempHome& home) {
  modem_link().debug_trace = true;
  modem_link().esc_may_abort = true;
  home.console.type("\x1by");
}

const Report kCarrierLost{"\r\nm212\r\nreceive error\r\n", ""};

INSTANTIATE_TEST_SUITE_P(Modem, TransportConformance,
                         ::testing::Values(testing::TransportBuild{
                             "Modem", set_up_line, tear_down_line,
                             Report{"Response: Refused\r\n", ""}, kCarrierLost, kCarrierLost,
                             Report{}, Report{"Response: Timed out\r\n", ""},
                             Report{"(recv)\r\nm60y\r\nreceive error\r\n", ""},
                             Report{"Response: Unknown host\r\n", ""}, give_up}));

}  // namespace
}  // namespace korvan
