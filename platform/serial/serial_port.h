// A serial port of the DOS machine on a Linux tty.
//
// DOS port COM<n> is the tty that the variable KORVAN_COM<n> names: a real
// device such as /dev/ttyUSB0, or the slave of a pseudo-terminal. A real
// device carries its modem lines itself (TIOCMBIS, TIOCMBIC, TIOCMGET). A
// pty has none; when KORVAN_COM<n>_LINES names a Unix stream socket, the
// peer listening there carries them: every byte either side sends is that
// side's whole line state in the bits below (DTR and RTS from us; CTS, DSR,
// DCD and RI from the peer). Without a socket the peer's lines read as on.
//
// The tty is made raw with HUPCL off, so closing the port around a child
// program never hangs up a line; CLOCAL stays on, so the port keeps working
// while the carrier is off (commands to a modem) and the carrier is read as
// a line instead of ending the device. The settings the tty had before are
// put back when the port closes and at every exit of the program.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace serial {

// Line-state bits, ours and the peer's.
constexpr uint8_t kDtr = 0x01;
constexpr uint8_t kRts = 0x02;
constexpr uint8_t kCts = 0x04;
constexpr uint8_t kDsr = 0x08;
constexpr uint8_t kDcd = 0x10;
constexpr uint8_t kRi = 0x20;
constexpr uint8_t kPeerLines = kCts | kDsr | kDcd | kRi;

enum class Parity : uint8_t { kNone = 0, kOdd = 1, kEven = 2 };
enum class Flow : uint8_t { kNone = 0, kXonXoff = 1, kDtrDsr = 2, kRtsCts = 4 };

// Rate and character format the port is programmed with.
struct LineFormat {
  uint32_t baud = 9600;
  int data_bits = 8;  // 5 to 8
  int stop_bits = 1;  // 1 or 2
  Parity parity = Parity::kNone;
  // DTR/DSR has no termios form on Linux: it is accepted and not applied.
  Flow flow = Flow::kNone;
};

enum class OpenStatus { kOk, kUnmapped, kFailed };

class SerialPort {
 public:
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens the tty at `path`, raw, keeping its rate and format; the modem
  // lines go over the socket at `lines_socket` when it is not empty.
  // nullptr with *status kFailed when the tty cannot be opened or is no
  // tty, or the socket cannot be reached.
  static std::unique_ptr<SerialPort> open_path(const std::string& path,
                                               const std::string& lines_socket, OpenStatus* status);

  // Programs rate and format. False (nothing changed) for a rate the tty
  // has no speed for, a data-bit count outside 5 to 8, or a failed call.
  bool set_format(const LineFormat& f);
  // The tty's termios now (for tests and diagnostics).
  bool termios_now(struct termios* t) const;

  // Raises (on) or drops the lines in `mask` (kDtr, kRts).
  void set_lines(uint8_t mask, bool on);
  // Sets both output lines at once: the kDtr and kRts bits of `state`.
  void set_output_lines(uint8_t state);
  // Our output lines and the peer's input lines, as the bits above.
  uint8_t lines();

  // One received byte, or -1 when none is waiting. Never blocks.
  int read_byte();
  // Up to `n` received bytes into `buf`: how many, 0 when none is waiting.
  // Never blocks.
  size_t read_bytes(uint8_t* buf, size_t n);
  // Bytes received and not yet read.
  int rx_count();
  // Drops everything received and not yet read.
  void flush_input();
  // Queues one byte: 0 taken, -1 refused (the tty's queue is full or the
  // line is gone). Never blocks.
  int write_byte(uint8_t b);
  // Queues up to `n` bytes: how many the tty took (0 when its queue is full
  // or the line is gone). Never blocks.
  size_t write_bytes(const uint8_t* buf, size_t n);
  // Bytes queued and not yet on the wire.
  int tx_pending();

  // True once the other end of a pty went away or the device failed.
  bool hung_up();
  // True once a read or write found the line gone; unlike hung_up(), asks
  // the kernel nothing.
  bool known_hung_up() const { return hung_up_ || fd_ < 0; }

  // Descriptors a wait blocks on: the tty, and the line socket or -1.
  int fd() const { return fd_; }
  int lines_fd() const { return lines_fd_; }
  // Reads line-state bytes the peer sent; called when lines_fd() is ready.
  void take_peer_lines();

 private:
  SerialPort() = default;
  void restore();
  friend void restore_all_ports();

  int fd_ = -1;
  int lines_fd_ = -1;
  bool saved_ = false;
  struct termios saved_termios_ {};
  bool modem_ioctl_ = false;  // the device carries its own lines
  uint8_t out_lines_ = 0;
  uint8_t peer_lines_ = kCts | kDsr | kDcd;
  bool hung_up_ = false;
};

// Opens DOS port COM<com> (1 to 9) from KORVAN_COM<com> and
// KORVAN_COM<com>_LINES. kUnmapped when the variable is unset or empty.
std::unique_ptr<SerialPort> open_com(int com, OpenStatus* status);

// The tty path of the auxiliary device and its line socket: KORVAN_AUX and
// KORVAN_AUX_LINES, or COM1's when KORVAN_AUX is unset. False when neither
// is mapped.
bool aux_device_path(std::string* path, std::string* lines_socket);

// Writes rate and format into `t` (made raw, HUPCL off). False, leaving
// `t` as it was, for a rate without a speed constant or a data-bit count
// outside 5 to 8. A pty keeps only the rate, stop bits and flow control:
// the kernel holds its character size at eight bits without parity.
bool format_termios(const LineFormat& f, struct termios* t);

// The termios speed constant of a rate, or 0 when the tty has none.
speed_t speed_of(uint32_t baud);

// Puts back every open port's tty settings (done at exit on its own).
void restore_all_ports();

}  // namespace serial
