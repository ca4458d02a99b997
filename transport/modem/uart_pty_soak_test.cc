// A loopback soak of the interrupt drivers over real ttys: the chips run
// on pseudo-terminals whose master ends and line sockets are the peer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <string>

#include "platform/serial/pty_pair.h"
#include "transport/modem/serial_channel.h"
#include "transport/modem/uart_driver_fixture.h"

namespace korvan {
namespace {

using serial::hw::machine;

struct Case {
  const char* name;
  int16_t type, channel;
  int com;
  int16_t flow;
};

class UartPtySoak : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    console::set_backend(&keys_);
    dos::testing::reset_vectors();
    serial::hw::reset_machine();
    serial::hw::machine().set_clock(&clock_);
    serial::hw::machine().set_reporter(nullptr);
  }
  void TearDown() override {
    ops_.close(GetParam().channel);
    serial::hw::reset_machine();
    dos::testing::reset_vectors();
    console::set_backend(nullptr);
  }
  console::FakeConsole keys_;
  serial::hw::VirtualClock clock_;
  SerialDriverOps ops_{};
};

std::string random_bytes(size_t n, bool no_flow_bytes, std::mt19937& rng) {
  std::string s;
  while (s.size() < n) {
    char c = char(rng() & 0xFF);
    if (no_flow_bytes && (c == char(kXon) || c == char(kXoff))) continue;
    s += c;
  }
  return s;
}

// Both ways at once; the peer pauses us by XOFF or CTS and bursts while
// the main flow stalls; it sends only while we let it (RTS, or no XOFF).
TEST_P(UartPtySoak, EveryByteArrivesInOrder) {
  const Case& c = GetParam();
  serial::testing::PtyPair pty("COM" + std::to_string(c.com), true);
  ASSERT_EQ(::fcntl(pty.master, F_SETFL, ::fcntl(pty.master, F_GETFL) | O_NONBLOCK), 0);
  std::mt19937 rng(uint32_t(c.com * 31 + c.flow));
  const bool xon = c.flow == 1;
  const std::string to_us = random_bytes(6000, xon, rng);
  const std::string to_peer = random_bytes(6000, xon, rng);
  select_serial_driver(&ops_, c.type);
  SerialPortParams p = testing::uart_params(c.flow, 9600);
  ASSERT_EQ(ops_.open(c.channel, &p), 0);
  pty.accept_lines();
  uint8_t peer_lines = serial::kCts | serial::kDsr | serial::kDcd;
  pty.send_lines(peer_lines);
  auto* tty = static_cast<serial::hw::TtyLine*>(machine().attached_line(c.com));
  ASSERT_NE(tty, nullptr);

  std::string got, peer_got;
  size_t put = 0, peer_at = 0;
  uint8_t our_lines = serial::kDtr | serial::kRts;
  bool peer_stopped = false, holding_us = false;
  // Busy at first for five seconds: the peer fills the ring and is stopped.
  uint64_t stall_until = clock_.now + 5000000000ULL;
  int stops = 0;
  for (int i = 0; i < 400000 && !(got == to_us && peer_got == to_peer); ++i) {
    // The main flow.
    while (put < to_peer.size() && ops_.put_byte(c.channel, uint8_t(to_peer[put])) == 0) ++put;
    if (clock_.now < stall_until) {
      ops_.rx_count(c.channel);
    } else {
      for (int k = int(rng() % 40); k > 0 && ops_.rx_count(c.channel) > 0; --k)
        got += char(ops_.get_byte(c.channel));
      // Busy elsewhere for up to six seconds: at 9600 bps the ring fills.
      if (rng() % 300 == 0) stall_until = clock_.now + 1000000000ULL * (1 + rng() % 6);
    }
    // The peer.
    char buf[512];
    ssize_t n;
    while ((n = ::read(pty.master, buf, sizeof buf)) > 0) {
      for (ssize_t k = 0; k < n; ++k) {
        if (xon && buf[k] == char(kXoff)) {
          stops += !peer_stopped;
          peer_stopped = true;
        } else if (xon && buf[k] == char(kXon)) {
          peer_stopped = false;
        } else {
          peer_got += buf[k];
        }
      }
    }
    uint8_t lb;
    while (::recv(pty.peer_lines, &lb, 1, MSG_DONTWAIT) == 1) {
      if ((our_lines & serial::kRts) && !(lb & serial::kRts)) ++stops;
      our_lines = lb;
    }
    bool may_send = xon ? !peer_stopped : (our_lines & serial::kRts) != 0;
    // At most a little on the wire: on a loaded host the pty may hold back
    // more than its queue shows, and what is on the wire still comes after
    // a stop, as it does over a real line.
    size_t taken = got.size() + size_t(ops_.rx_count(c.channel));
    if (may_send && peer_at < to_us.size() && peer_at < taken + 128 &&
        tty->port().rx_count() < 32) {
      size_t k = std::min(to_us.size() - peer_at, size_t(1 + rng() % 96));
      ASSERT_EQ(::write(pty.master, to_us.data() + peer_at, k), ssize_t(k));
      peer_at += k;
    }
    bool finishing = peer_at == to_us.size() && put == to_peer.size();
    switch (finishing ? 9 : rng() % 400) {
      case 0:
        if (xon && !holding_us) {
          ASSERT_EQ(::write(pty.master, "\x13", 1), 1);
          holding_us = true;
        }
        break;
      case 1:
      case 9:
        if (holding_us) {
          ASSERT_EQ(::write(pty.master, "\x11", 1), 1);
          holding_us = false;
        }
        if (finishing && !(peer_lines & serial::kCts)) {
          peer_lines |= serial::kCts;
          pty.send_lines(peer_lines);
        }
        break;
      case 2:
        if (!xon) {
          peer_lines ^= serial::kCts;
          pty.send_lines(peer_lines);
        }
        break;
      default:
        break;
    }
    // The peer is this loop: a wait that finds nothing to do moves the
    // virtual clock on by hand, so a stall ends.
    if (serial::hw::idle_wait(serial::clock().now_ms() + 1) == serial::Wake::kDeadline)
      clock_.now += 10000000;
  }
  EXPECT_TRUE(got == to_us) << got.size() << " of " << to_us.size();
  EXPECT_TRUE(peer_got == to_peer) << peer_got.size() << " of " << to_peer.size();
  EXPECT_EQ(ops_.overrun_errors(c.channel), 0);
  EXPECT_GT(stops, 0);
  ops_.close(c.channel);
  EXPECT_TRUE(machine().stray_writes().empty());
  EXPECT_EQ(machine().attached_line(c.com), nullptr);
}

// On the system clock at 115200 bps: both ways through the PC/AT driver,
// the wait blocking between characters; a quiet line costs a wait or two.
TEST(UartPtyRealTime, PcatAt115200) {
  console::FakeConsole keys;
  console::set_backend(&keys);
  dos::testing::reset_vectors();
  serial::hw::reset_machine();
  serial::hw::machine().set_reporter(nullptr);
  serial::testing::PtyPair pty("COM1");
  ASSERT_EQ(::fcntl(pty.master, F_SETFL, ::fcntl(pty.master, F_GETFL) | O_NONBLOCK), 0);
  SerialDriverOps ops{};
  select_serial_driver(&ops, 0x49);
  SerialPortParams p = testing::uart_params(4, 115200);
  ASSERT_EQ(ops.open(0, &p), 0);
  std::mt19937 rng(7);
  const std::string to_us = random_bytes(1500, false, rng);
  const std::string to_peer = random_bytes(1500, false, rng);
  ASSERT_EQ(::write(pty.master, to_us.data(), to_us.size()), ssize_t(to_us.size()));
  std::string got, peer_got;
  size_t put = 0;
  uint64_t polls0 = machine().polls();
  for (int i = 0; i < 100000 && !(got == to_us && peer_got == to_peer); ++i) {
    while (put < to_peer.size() && ops.put_byte(0, uint8_t(to_peer[put])) == 0) ++put;
    while (ops.rx_count(0) > 0) got += char(ops.get_byte(0));
    char buf[512];
    ssize_t n;
    while ((n = ::read(pty.master, buf, sizeof buf)) > 0) peer_got.append(buf, size_t(n));
    serial::hw::idle_wait(serial::clock().now_ms() + 50);
  }
  EXPECT_TRUE(got == to_us) << got.size();
  EXPECT_TRUE(peer_got == to_peer) << peer_got.size();
  // About one wait per character each way, not a spin.
  EXPECT_LT(machine().polls() - polls0, 4 * 3000u);
  while (ops.tx_pending(0) != 0) serial::hw::idle_wait(serial::clock().now_ms() + 50);
  polls0 = machine().polls();
  EXPECT_EQ(serial::hw::idle_wait(serial::clock().now_ms() + 100), serial::Wake::kDeadline);
  EXPECT_LE(machine().polls() - polls0, 3u);
  ops.close(0);
  serial::hw::reset_machine();
  dos::testing::reset_vectors();
  console::set_backend(nullptr);
}

const Case kCases[] = {
    {"Pc98Channel0RtsCts", 0x98, 0, 1, 4}, {"Pc98Channel0XonXoff", 0x98, 0, 1, 1},
    {"Pc98Channel1RtsCts", 0x98, 1, 2, 4}, {"PcatCom1RtsCts", 0x49, 0, 1, 4},
    {"PcatCom2XonXoff", 0x49, 1, 2, 1},
};

INSTANTIATE_TEST_SUITE_P(Drivers, UartPtySoak, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvan
