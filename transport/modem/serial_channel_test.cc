// The rings and flow rules, through each driver and channel on the emulated
// PC with the test as the peer.
#include "transport/modem/serial_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "transport/modem/uart_driver_fixture.h"

namespace korvan {
namespace {

using serial::hw::kParityError;
using testing::uart_params;
using testing::UartChannel;

class UartFlow : public ::testing::TestWithParam<UartChannel>, public testing::UartFixture {
 protected:
  void SetUp() override { set_up(GetParam()); }
  void TearDown() override { tear_down(); }
  int sent_count(char b) { return int(std::count(line().sent.begin(), line().sent.end(), b)); }
  // `n` bytes of a pattern that holds no XON or XOFF.
  static std::string data(int n, int from = 0) {
    std::string s;
    for (int i = from; i < from + n; ++i) s += char('A' + i % 26);
    return s;
  }
};

// XOFF once at three quarters, again for every byte from ten places short
// of full; the byte that finds the ring full is lost; XON once a read
// leaves a quarter, not one byte before.
TEST_P(UartFlow, XonXoffMarks) {
  open(uart_params(1));
  feed(data(3071));
  kick();
  EXPECT_EQ(sent_count(kXoff), 0);
  feed(data(1, 3071));
  kick();
  EXPECT_EQ(sent_count(kXoff), 1);
  feed(data(4085 - 3072, 3072));
  kick();
  EXPECT_EQ(sent_count(kXoff), 1);
  for (int held = 4086; held <= 4097; ++held) {
    SCOPED_TRACE(held);
    feed(data(1, held - 1));
    kick();
    EXPECT_EQ(sent_count(kXoff), held - 4084);
  }
  EXPECT_EQ(ops_.rx_count(ch()), 4096);
  EXPECT_EQ(ops_.overrun_errors(ch()), 0);
  std::string got;
  while (ops_.rx_count(ch()) > 1025) got += char(ops_.get_byte(ch()));
  kick();
  EXPECT_EQ(sent_count(kXon), 0);
  got += char(ops_.get_byte(ch()));
  kick();
  EXPECT_EQ(sent_count(kXon), 1);
  EXPECT_EQ(line().sent.back(), char(kXon));
  while (ops_.rx_count(ch()) > 0) got += char(ops_.get_byte(ch()));
  EXPECT_EQ(got, data(4096));  // in order, the 4097th missing
  EXPECT_EQ(ops_.get_byte(ch()), -1);
  kick();
  EXPECT_EQ(sent_count(kXon), 1);
}

// The XOFF leaves from the interrupt while the transmitter is idle; a
// main flow busy elsewhere does not hold it back until the ring overflows.
TEST_P(UartFlow, XoffLeavesWithoutTheMainFlow) {
  open(uart_params(1));
  settle();
  feed(data(3072));
  EXPECT_EQ(sent_count(kXoff), 1);
  EXPECT_EQ(line().sent.size(), 1u);
}

// With DTR/DSR or RTS/CTS flow the line drops at three quarters and comes
// back once a quarter is left; no XOFF is sent.
TEST_P(UartFlow, LineFlowMarks) {
  struct Case {
    int16_t flow;
    uint8_t line;
  };
  for (Case c : {Case{2, serial::kDtr}, Case{4, serial::kRts}}) {
    SCOPED_TRACE(c.flow);
    ops_.close(ch());
    line() = serial::hw::MemoryLine();
    open(uart_params(c.flow));
    settle();
    EXPECT_EQ(line().out, serial::kDtr | serial::kRts);
    feed(data(3071));
    EXPECT_EQ(line().out, serial::kDtr | serial::kRts);
    feed(data(1));
    EXPECT_EQ(line().out, (serial::kDtr | serial::kRts) & ~c.line);
    while (ops_.rx_count(ch()) > 1025) ops_.get_byte(ch());
    settle();
    EXPECT_EQ(line().out & c.line, 0);
    ops_.get_byte(ch());
    settle();
    EXPECT_EQ(line().out, serial::kDtr | serial::kRts);
    ops_.rx_flush(ch());
    EXPECT_EQ(ops_.rx_count(ch()), 0);
    // A line the caller dropped stays down while it reads.
    ops_.set_dtr(ch(), 0);
    ops_.set_rts(ch(), 0);
    feed("xyz");
    ops_.rx_flush(ch());
    settle();
    EXPECT_EQ(line().out, 0);
    EXPECT_EQ(sent_count(kXoff), 0);
  }
}

// With DTR/DSR flow a byte goes only while DSR is on; without it DSR does
// not matter. CTS gates every start of sending, whatever the flow.
TEST_P(UartFlow, DsrAndCtsGateSending) {
  struct Case {
    int16_t flow;
    uint8_t peer;
    bool sent;
  };
  const uint8_t kAll = serial::kCts | serial::kDsr | serial::kDcd;
  const Case cases[] = {
      {2, kAll & ~serial::kDsr, false}, {0, kAll & ~serial::kDsr, true},
      {0, kAll & ~serial::kCts, false}, {1, kAll & ~serial::kCts, false},
      {4, kAll & ~serial::kCts, false}, {2, kAll, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flow * 256 + c.peer);
    ops_.close(ch());
    line() = serial::hw::MemoryLine();
    line().peer = c.peer;
    open(uart_params(c.flow));
    ASSERT_EQ(ops_.put_byte(ch(), 'x'), 0);
    settle();
    EXPECT_EQ(line().sent, c.sent ? "x" : "");
    line().peer = kAll;
    settle();
    ops_.tx_pending(ch());
    settle();
    EXPECT_EQ(line().sent, "x");
  }
}

TEST_P(UartFlow, PutIsRefusedWith1009Queued) {
  line().peer = serial::kDsr | serial::kDcd;  // CTS off: nothing leaves
  open(uart_params(0));
  for (int i = 0; i < 1009; ++i) ASSERT_EQ(ops_.put_byte(ch(), int16_t(i & 0xFF)), 0) << i;
  EXPECT_EQ(ops_.put_byte(ch(), 0), -1);
  EXPECT_EQ(ops_.tx_free(ch()), 14);
  EXPECT_EQ(ops_.tx_pending(ch()), 1009);
  line().peer |= serial::kCts;
  settle();
  ops_.tx_pending(ch());
  settle();
  std::string want;
  for (int i = 0; i < 1009; ++i) want += char(i & 0xFF);
  EXPECT_EQ(line().sent, want);
  EXPECT_EQ(ops_.tx_pending(ch()), 0);
}

// The queue is empty as soon as the byte is in the chip; tx_pending stays
// 1 until the chip reports its transmitter empty.
TEST_P(UartFlow, TxPendingUntilTheTransmitterIsEmpty) {
  open(uart_params(0));
  settle();
  const uint64_t ct = 1041666;  // 10 bits at 9600
  ASSERT_EQ(ops_.put_byte(ch(), 'a'), 0);
  EXPECT_EQ(ops_.tx_pending(ch()), 1);
  clock_.now += ct - 1;
  EXPECT_EQ(ops_.tx_pending(ch()), 1);
  EXPECT_EQ(line().sent, "");
  clock_.now += 1;
  EXPECT_EQ(ops_.tx_pending(ch()), 0);
  EXPECT_EQ(line().sent, "a");
}

// The transport's wait over an interrupt driver sleeps in the machine:
// a drain wakes about once per character, not in a spin; a byte that comes
// ends a wait for data; with nothing to come it sleeps to its deadline in
// one poll, and a key ends it.
TEST_P(UartFlow, TheDriverWaitSleepsUntilSomethingHappens) {
  open(uart_params(0));
  settle();
  const int16_t type = GetParam().type;
  const uint64_t ct = 1041666;  // 10 bits at 9600
  const uint64_t t0 = clock_.now;
  for (char b : std::string("abc")) ASSERT_EQ(ops_.put_byte(ch(), b), 0);
  int waits = 0;
  while (ops_.tx_pending(ch()) != 0 && waits < 100) {
    ++waits;
    serial_driver_wait(type, ch(), false, serial::kForever);
  }
  EXPECT_EQ(line().sent, "abc");
  EXPECT_GE(clock_.now - t0, 3 * ct);
  EXPECT_LE(waits, 8);
  line().send("z");
  for (waits = 0; ops_.rx_count(ch()) == 0 && waits < 100; ++waits)
    ASSERT_EQ(serial_driver_wait(type, ch(), true, serial::kForever), serial::Wake::kLine);
  EXPECT_LE(waits, 3);
  EXPECT_EQ(ops_.get_byte(ch()), 'z');
  serial::FakeClock fake;
  serial::set_clock(&fake);
  const uint64_t polls = serial::hw::machine().polls();
  // What the read above did is news once; then nothing is left to happen.
  while (serial_driver_wait(type, ch(), true, fake.now + 5000) == serial::Wake::kLine) {
  }
  EXPECT_EQ(fake.now, 1005000u);
  EXPECT_LE(serial::hw::machine().polls() - polls, 2u);
  keys_.type("k");
  EXPECT_EQ(serial_driver_wait(type, ch(), true, serial::kForever), serial::Wake::kKey);
  serial::set_clock(nullptr);
}

// A byte with a line error is data, even an XOFF; a clean XOFF holds
// sending until XON.
TEST_P(UartFlow, AnErroneousXoffIsData) {
  open(uart_params(1));
  feed(std::string(1, char(kXoff)), kParityError);
  EXPECT_EQ(ops_.rx_count(ch()), 1);
  EXPECT_EQ(ops_.get_byte(ch()), kXoff);
  EXPECT_EQ(ops_.parity_errors(ch()), 1);
  EXPECT_EQ(ops_.framing_errors(ch()), 0);
  ops_.put_byte(ch(), 'x');
  settle();
  EXPECT_EQ(line().sent, "x");
  feed(std::string(1, char(kXoff)));
  EXPECT_EQ(ops_.rx_count(ch()), 0);
  ops_.put_byte(ch(), 'y');
  settle();
  kick();
  EXPECT_EQ(line().sent, "x");
  feed(std::string(1, char(kXon)));
  kick();
  EXPECT_EQ(line().sent, "xy");
  feed("f", serial::hw::kFramingError);
  EXPECT_EQ(ops_.framing_errors(ch()), 1);
  ops_.clear_errors(ch());
  EXPECT_EQ(ops_.parity_errors(ch()) + ops_.framing_errors(ch()), 0);
}

TEST_P(UartFlow, CarrierFollowsDcd) {
  open(uart_params(0));
  EXPECT_EQ(ops_.carrier(ch()), 1);
  line().peer &= ~serial::kDcd;
  settle();
  EXPECT_EQ(ops_.carrier(ch()), 0);
  EXPECT_NE(ops_.cts(ch()), 0);
  EXPECT_NE(ops_.dsr(ch()), 0);
  line().peer &= ~(serial::kCts | serial::kDsr);
  settle();
  EXPECT_EQ(ops_.cts(ch()), 0);
  EXPECT_EQ(ops_.dsr(ch()), 0);
}

// The peer of a soak: sends its payload in bursts and obeys our flow
// control; pauses our sending now and then by the flow control's own
// means (XOFF, DSR low) and by CTS low.
class SoakPeer : public serial::hw::MemoryLine {
 public:
  SoakPeer(int16_t flow, std::string payload, uint32_t seed)
      : flow_(flow), payload_(std::move(payload)), rng_(seed) {}
  bool write_byte(uint8_t b) override {
    if (flow_ == 1 && b == kXoff) {
      if (!stopped_) ++stops_;
      stopped_ = true;
    } else if (flow_ == 1 && b == kXon) {
      stopped_ = false;
    } else {
      sent += char(b);
    }
    return true;
  }
  uint64_t next_event(uint64_t now) override { return next_ ? next_ : now; }
  void advance(uint64_t now) override {
    // The peer starts once the port is open: the open clears the receiver.
    if (next_ == 0) next_ = now + 10000000;
    if (now < next_) return;
    next_ = now + 200000 + rng_() % 5000000;
    bool may_send = flow_ == 1   ? !stopped_
                    : flow_ == 2 ? (out & serial::kDtr) != 0
                    : flow_ == 4 ? (out & serial::kRts) != 0
                                 : true;
    if (!may_send && was_sending_) ++stops_;
    was_sending_ = may_send;
    if (may_send && at_ < payload_.size() && to_chip.size() < 64) {
      size_t n = std::min(payload_.size() - at_, size_t(1 + rng_() % 200));
      send(payload_.substr(at_, n));
      at_ += n;
    }
    switch (rng_() % 8) {
      case 0:
        if (flow_ == 1 && !holding_) {
          send(std::string(1, char(kXoff)));
          holding_ = true;
        }
        break;
      case 1:
        if (holding_) {
          send(std::string(1, char(kXon)));
          holding_ = false;
        }
        break;
      case 2:
        // Not under XON/XOFF: there a low CTS would hold back our XOFF too.
        if (flow_ != 1) peer ^= serial::kCts;
        break;
      case 3:
        if (flow_ == 2) peer ^= serial::kDsr;
        break;
      default:
        break;
    }
  }
  // Lets our sending go for good (the end of the soak).
  void release() {
    if (holding_) send(std::string(1, char(kXon)));
    holding_ = false;
    peer |= serial::kCts | serial::kDsr;
  }
  bool done() const { return at_ == payload_.size() && to_chip.empty(); }
  // Times our flow control stopped the peer.
  int stops() const { return stops_; }

 private:
  int16_t flow_;
  std::string payload_;
  std::mt19937 rng_;
  size_t at_ = 0;
  bool stopped_ = false, holding_ = false, was_sending_ = true;
  int stops_ = 0;
  uint64_t next_ = 0;
};

std::string payload(size_t n, bool no_flow_bytes, std::mt19937& rng) {
  std::string s;
  while (s.size() < n) {
    char c = char(rng() & 0xFF);
    if (no_flow_bytes && (c == char(kXon) || c == char(kXoff))) continue;
    s += c;
  }
  return s;
}

// Random payloads both ways at once through the driver while the peer
// pauses us and the main flow stalls now and then long enough for the
// ring to fill: everything arrives in order, nothing is lost, no overrun,
// and no port outside the chips is ever written.
TEST_P(UartFlow, LoopbackSoak) {
  for (int16_t flow : {1, 2, 4}) {
    SCOPED_TRACE(flow);
    std::mt19937 rng(uint32_t(flow * 7919 + GetParam().com));
    const std::string to_us = payload(12000, flow == 1, rng);
    const std::string to_peer = payload(12000, flow == 1, rng);
    SoakPeer peer(flow, to_us, rng());
    serial::hw::machine().set_line(GetParam().com, &peer);
    open(uart_params(flow));
    std::string got;
    size_t put = 0;
    int stall = 0;
    for (int i = 0; i < 2000000 && !(got.size() == to_us.size() && peer.sent == to_peer); ++i) {
      while (put < to_peer.size() && ops_.put_byte(ch(), uint8_t(to_peer[put])) == 0) ++put;
      if (stall > 0) {
        --stall;
      } else {
        for (int k = int(rng() % 40); k > 0 && ops_.rx_count(ch()) > 0; --k)
          got += char(ops_.get_byte(ch()));
        if (rng() % 500 == 0) stall = 4000 + int(rng() % 8000);
      }
      if (peer.done() && put == to_peer.size()) peer.release();
      serial::hw::idle_wait(serial::kForever);
    }
    EXPECT_TRUE(got == to_us) << got.size() << " of " << to_us.size() << ", first difference at "
                              << std::mismatch(got.begin(), got.end(), to_us.begin()).first -
                                     got.begin();
    EXPECT_TRUE(peer.sent == to_peer) << peer.sent.size() << " of " << to_peer.size();
    EXPECT_EQ(ops_.overrun_errors(ch()), 0);
    EXPECT_GT(peer.stops(), 0);
    EXPECT_GT(serial::hw::machine().dispatches(), 1000u);
    ops_.close(ch());
    EXPECT_TRUE(serial::hw::machine().stray_writes().empty());
    serial::hw::machine().set_line(GetParam().com, &line());
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, UartFlow, ::testing::ValuesIn(testing::kUartChannels),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvan
