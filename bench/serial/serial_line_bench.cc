// Moves a stream of bytes both ways at once through one serial driver, as
// the modem transport drives it (puts while the queue takes them, reads
// what is waiting, and otherwise waits in the driver's wait), and prints
// what arrived, the driver's error counts and the wall and CPU time. The
// far end is serial_bench.py on a pty; both sides make the same streams.
//
//   serial_line_bench DRIVER PORT BAUD FLOW BYTES   (FLOW: none, xon, rts)
//   serial_line_bench DRIVER PORT BAUD idle SECONDS
//
// Output: one line of key=value pairs.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/serial/line_wait.h"
#include "transport/modem/serial_driver.h"
#include "transport/modem/serial_settings.h"

namespace {

using korvan::SerialDriverOps;

// The stream each side sends: a small LCG, with the two flow-control bytes
// left out (XON/XOFF is not transparent).
class Stream {
 public:
  explicit Stream(uint32_t seed) : state_(seed) {}
  uint8_t next() {
    state_ = state_ * 1103515245u + 12345u;
    auto b = uint8_t(state_ >> 16);
    return b == 0x11 || b == 0x13 ? uint8_t(b ^ 0x40) : b;
  }

 private:
  uint32_t state_;
};

constexpr uint32_t kToPeerSeed = 1, kFromPeerSeed = 2;

int16_t driver_type(const char* name) {
  if (std::strcmp(name, "PC98") == 0) return korvan::kDriverPc98;
  if (std::strcmp(name, "PCAT") == 0) return korvan::kDriverPcat;
  return korvan::kDriverAux;
}

double seconds_of(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return seconds_of(u.ru_utime) + seconds_of(u.ru_stime);
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: serial_line_bench DRIVER PORT BAUD none|xon|rts|idle N\n");
    return 2;
  }
  const int16_t type = driver_type(argv[1]);
  const auto port = int16_t(std::atoi(argv[2]));
  const std::string flow = argv[4];
  const long count = std::atol(argv[5]);
  SerialDriverOps ops{};
  korvan::select_serial_driver(&ops, type);
  const korvan::SerialPortParams p{.baud = uint32_t(std::atol(argv[3])),
                                   .rx_size = 4096,
                                   .tx_size = 1024,
                                   .data_bits = 8,
                                   .stop_bits = 1,
                                   .parity = 0,
                                   .baud_rate_factor = 16,
                                   .flow_control = int16_t(flow == "xon"   ? 1
                                                           : flow == "rts" ? 4
                                                                           : 0)};
  if (ops.open(port, &p) != 0) {
    std::fprintf(stderr, "serial_line_bench: the port does not open\n");
    return 1;
  }
  const double wall0 = wall_seconds(), cpu0 = cpu_seconds();
  long sent = 0, got = 0, wrong = 0, waits = 0;
  if (flow == "idle") {
    const uint64_t end = serial::clock().now_ms() + uint64_t(count) * 1000;
    while (serial::clock().now_ms() < end) {
      korvan::serial_driver_wait(type, port, true, end);
      ++waits;
    }
  } else {
    Stream out(kToPeerSeed), in(kFromPeerSeed);
    uint8_t next_out = out.next();
    while (sent < count || got < count) {
      bool moved = false;
      // As many as the queue takes now (the auxiliary device takes one).
      for (int room = ops.tx_free(port); sent < count && room > 0; --room) {
        if (ops.put_byte(port, next_out) != 0) break;
        next_out = out.next();
        ++sent;
        moved = true;
      }
      for (int waiting = ops.rx_count(port); got < count && waiting > 0; --waiting) {
        const int b = ops.get_byte(port);
        if (b < 0) break;
        if (uint8_t(b) != in.next()) ++wrong;
        ++got;
        moved = true;
      }
      if (!moved) {
        ++waits;
        if (korvan::serial_driver_wait(type, port, sent >= count, serial::kForever) ==
            serial::Wake::kHangup)
          break;
      }
    }
    while (ops.tx_pending(port) != 0)
      korvan::serial_driver_wait(type, port, false, serial::kForever);
  }
  const double wall = wall_seconds() - wall0, cpu = cpu_seconds() - cpu0;
  std::printf(
      "driver=%s baud=%s flow=%s sent=%ld got=%ld wrong=%ld overruns=%d parity=%d framing=%d "
      "waits=%ld wall=%.3f cpu=%.3f\n",
      argv[1], argv[3], flow.c_str(), sent, got, wrong, ops.overrun_errors(port),
      ops.parity_errors(port), ops.framing_errors(port), waits, wall, cpu);
  ops.set_dtr(port, 0);
  ops.set_rts(port, 0);
  ops.close(port);
  return got == count && wrong == 0 ? 0 : 1;
}
