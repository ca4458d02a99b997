/*
 * Opens ttys in raw, non-blocking mode, programs their format, moves bytes and tracks modem lines.
 * open_path() saves the tty's settings before changing them and registers the port, so that the
 * destructor or the exit hook can put them back. Lines come from one of two sources fixed at
 * opening: a local socket when one is named, otherwise the tty's modem ioctls if it supports them.
 * Reads and writes do not wait; a zero count means nothing moved, and hung_up() tells a dead line
 * from an idle one.
 */
#include "platform/serial/serial_port.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dos/env.h"

namespace serial {
namespace {

// Open ports, so that every exit path puts their ttys back.
std::vector<SerialPort*>& open_ports() {
  // Never destroyed: a port held by a static (the auxiliary device) is
  // closed after every other static is gone, and still unregisters here.
  static auto* ports = new std::vector<SerialPort*>;
  return *ports;
}

void restore_at_exit() { restore_all_ports(); }

// Hooks the exit handler once, at the first registration; later ports just join the list.
void register_port(SerialPort* p) {
  static bool hooked = false;
  if (!hooked) {
    std::atexit(restore_at_exit);
    hooked = true;
  }
  open_ports().push_back(p);
}

// A port that failed before it was registered also comes through here from its destructor; erasing
// an empty range then changes nothing.
void unregister_port(SerialPort* p) {
  auto& v = open_ports();
  v.erase(std::remove(v.begin(), v.end(), p), v.end());
}

struct SpeedEntry {
  uint32_t baud;
  speed_t speed;
};
constexpr SpeedEntry kSpeeds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

int connect_lines_socket(const std::string& path) {
  sockaddr_un addr{};
  // Equal length is refused too, because the copy below includes the terminating zero.
  if (path.size() >= sizeof(addr.sun_path)) return -1;
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// Raw input and output: no echo, no line editing, no CR or LF mapping, no
// signal characters, no software flow unless asked for; reads return what
// is there at once.
void make_raw(struct termios* t) {
  t->c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                          IXANY | INPCK);
  t->c_oflag &= ~tcflag_t(OPOST);
  t->c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // With HUPCL clear, closing the tty does not drop its modem lines.
  t->c_cflag &= ~tcflag_t(HUPCL);
  // CREAD enables the receiver, and CLOCAL makes the driver ignore the modem control lines, so a
  // missing carrier does not get in the way of data.
  t->c_cflag |= CREAD | CLOCAL;
  // With both VMIN and VTIME at 0, a read returns at once with what has arrived, possibly nothing.
  t->c_cc[VMIN] = 0;
  t->c_cc[VTIME] = 0;
}

}  // namespace

// Matches exactly, without rounding: 9600 gives B9600 and 9601 gives 0. The table has no B0 entry,
// so 0 is free to mean an unsupported rate.
speed_t speed_of(uint32_t baud) {
  for (const auto& e : kSpeeds)
    if (e.baud == baud) return e.speed;
  return 0;
}

std::unique_ptr<SerialPort> SerialPort::open_path(const std::string& path,
                                                  const std::string& lines_socket,
                                                  OpenStatus* status) {
  *status = OpenStatus::kFailed;
  // Non-blocking, so the open never waits for a carrier and no call ever
  // blocks; waits are the caller's poll().
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // From here the object owns fd, so each early return below closes it through the destructor and,
  // once saved_ is set, restores the settings as well.
  std::unique_ptr<SerialPort> p(new SerialPort);
  p->fd_ = fd;
  struct termios t;
  if (::tcgetattr(fd, &t) != 0) return nullptr;
  // Must be taken before make_raw() edits `t`, or the raw settings would be restored as if they
  // were the tty's own.
  p->saved_termios_ = t;
  p->saved_ = true;
  register_port(p.get());
  make_raw(&t);
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return nullptr;
  if (!lines_socket.empty()) {
    p->lines_fd_ = connect_lines_socket(lines_socket);
    // A named socket that cannot be reached fails the whole open instead of falling back to the
    // modem ioctls.
    if (p->lines_fd_ < 0) return nullptr;
  } else {
    int bits = 0;
    // A tty without modem lines, such as a pty, may refuse this call; the port then works with no
    // line source.
    p->modem_ioctl_ = ::ioctl(fd, TIOCMGET, &bits) == 0;
    // A device keeps the lines it had; later changes start from them.
    if (p->modem_ioctl_)
      p->out_lines_ = uint8_t(((bits & TIOCM_DTR) ? kDtr : 0) | ((bits & TIOCM_RTS) ? kRts : 0));
  }
  *status = OpenStatus::kOk;
  return p;
}

SerialPort::~SerialPort() {
  restore();
  unregister_port(this);
}

// Settings go back before the descriptor closes, since they are written through it. Setting both
// descriptors to -1 makes a second call do nothing.
void SerialPort::restore() {
  if (fd_ >= 0) {
    if (saved_) ::tcsetattr(fd_, TCSANOW, &saved_termios_);
    ::close(fd_);
    fd_ = -1;
  }
  if (lines_fd_ >= 0) {
    ::close(lines_fd_);
    lines_fd_ = -1;
  }
}

// Puts settings back but leaves descriptors open and ports registered, so a port destroyed later
// can still run its own restore(), which writes the same saved settings again.
void restore_all_ports() {
  for (SerialPort* p : open_ports())
    if (p->fd_ >= 0 && p->saved_) ::tcsetattr(p->fd_, TCSANOW, &p->saved_termios_);
}

// Builds on the settings passed in `out` and works on a copy, so a refused format leaves the
// caller's struct as it was.
bool format_termios(const LineFormat& f, struct termios* out) {
  speed_t speed = speed_of(f.baud);
  if (speed == 0 || f.data_bits < 5 || f.data_bits > 8) return false;
  struct termios t = *out;
  make_raw(&t);
  // Indexed by data bits less 5, so 8 picks kSizes[3], CS8; the range check above keeps the index
  // between 0 and 3.
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // The input may carry an earlier format, and the lines below only set bits, so old size, parity,
  // stop and flow bits have to go first.
  t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  t.c_cflag |= kSizes[f.data_bits - 5];
  if (f.parity == Parity::kOdd) t.c_cflag |= PARENB | PARODD;
  if (f.parity == Parity::kEven) t.c_cflag |= PARENB;
  if (f.stop_bits == 2) t.c_cflag |= CSTOPB;
  if (f.flow == Flow::kXonXoff) t.c_iflag |= IXON | IXOFF;
  if (f.flow == Flow::kRtsCts) t.c_cflag |= CRTSCTS;
  if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) return false;
  *out = t;
  return true;
}

bool SerialPort::set_format(const LineFormat& f) {
  struct termios t;
  // Starts from the tty's current settings, so fields that the format does not cover are kept.
  if (::tcgetattr(fd_, &t) != 0 || !format_termios(f, &t)) return false;
  return ::tcsetattr(fd_, TCSANOW, &t) == 0;
}

bool SerialPort::termios_now(struct termios* t) const { return ::tcgetattr(fd_, t) == 0; }

void SerialPort::set_lines(uint8_t mask, bool on) {
  set_output_lines(on ? uint8_t(out_lines_ | mask) : uint8_t(out_lines_ & ~mask));
}

void SerialPort::set_output_lines(uint8_t state) {
  state &= kDtr | kRts;
  if (modem_ioctl_) {
    // Raising and lowering are separate calls on chosen bits, so other modem bits stay untouched.
    // For DTR alone, `up` is TIOCM_DTR and `down` is TIOCM_RTS.
    int up = ((state & kDtr) ? TIOCM_DTR : 0) | ((state & kRts) ? TIOCM_RTS : 0);
    int down = (TIOCM_DTR | TIOCM_RTS) & ~up;
    if (up) ::ioctl(fd_, TIOCMBIS, &up);
    if (down) ::ioctl(fd_, TIOCMBIC, &down);
  } else if (lines_fd_ >= 0 && state != out_lines_) {
    if (::send(lines_fd_, &state, 1, MSG_NOSIGNAL) != 1) peer_lines_ = 0;
  }
  out_lines_ = state;
}

void SerialPort::take_peer_lines() {
  if (lines_fd_ < 0) return;
  uint8_t buf[64];
  for (;;) {
    ssize_t n = ::recv(lines_fd_, buf, sizeof buf, 0);
    if (n > 0) {
      // Each byte is a full line state, so the last one received is the current one and earlier
      // ones in the buffer are dropped. The mask keeps the peer from setting output lines.
      peer_lines_ = buf[n - 1] & kPeerLines;
      continue;
    }
    // EAGAIN or EWOULDBLOCK means the socket is drained for now, which leaves the last known state
    // standing.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      // The peer went away: nothing holds its lines up any more.
      peer_lines_ = 0;
      ::close(lines_fd_);
      lines_fd_ = -1;
    }
    return;
  }
}

uint8_t SerialPort::lines() {
  // Serves as the fallback when the modem ioctl fails below.
  uint8_t peer = peer_lines_;
  if (modem_ioctl_) {
    int bits = 0;
    if (::ioctl(fd_, TIOCMGET, &bits) == 0)
      peer = uint8_t(((bits & TIOCM_CTS) ? kCts : 0) | ((bits & TIOCM_DSR) ? kDsr : 0) |
                     ((bits & TIOCM_CAR) ? kDcd : 0) | ((bits & TIOCM_RNG) ? kRi : 0));
  } else {
    take_peer_lines();
    peer = peer_lines_;
  }
  return uint8_t(out_lines_ | peer);
}

int SerialPort::read_byte() {
  uint8_t b;
  return read_bytes(&b, 1) == 1 ? b : -1;
}

size_t SerialPort::read_bytes(uint8_t* buf, size_t n) {
  if (fd_ < 0 || n == 0) return 0;
  ssize_t got = ::read(fd_, buf, n);
  if (got > 0) return size_t(got);
  // EIO is kept as a lasting hang-up mark, since the return value 0 looks the same as having no
  // data.
  if (got < 0 && errno == EIO) hung_up_ = true;
  return 0;
}

int SerialPort::rx_count() {
  int n = 0;
  if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &n) != 0) return 0;
  return n;
}

void SerialPort::flush_input() {
  if (fd_ >= 0) ::tcflush(fd_, TCIFLUSH);
}

// Turns the count into 0 for sent and -1 for not sent, so success here is zero, unlike
// write_bytes().
int SerialPort::write_byte(uint8_t b) { return write_bytes(&b, 1) == 1 ? 0 : -1; }

size_t SerialPort::write_bytes(const uint8_t* buf, size_t n) {
  if (fd_ < 0 || n == 0) return 0;
  ssize_t put = ::write(fd_, buf, n);
  if (put > 0) return size_t(put);
  if (put < 0 && errno == EIO) hung_up_ = true;
  return 0;
}

int SerialPort::tx_pending() {
  int n = 0;
  if (fd_ < 0 || ::ioctl(fd_, TIOCOUTQ, &n) != 0) return 0;
  return n;
}

bool SerialPort::hung_up() {
  if (hung_up_ || fd_ < 0) return true;
  struct pollfd p = {fd_, POLLIN, 0};
  // A hang-up counts only once the input queue is empty, so bytes received before the line dropped
  // can still be read. The zero timeout makes this a check, not a wait.
  if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)) && rx_count() == 0)
    hung_up_ = true;
  return hung_up_;
}

std::unique_ptr<SerialPort> open_com(int com, OpenStatus* status) {
  std::string name = "KORVAN_COM" + std::to_string(com);
  auto path = dos::get_env(name);
  // Numbers outside 1 to 9 count as unmapped even if such a variable exists, as does a variable
  // set to an empty string.
  if (com < 1 || com > 9 || !path || path->empty()) {
    *status = OpenStatus::kUnmapped;
    return nullptr;
  }
  auto lines = dos::get_env(name + "_LINES");
  return SerialPort::open_path(*path, lines ? *lines : std::string(), status);
}

bool aux_device_path(std::string* path, std::string* lines_socket) {
  std::string base = "KORVAN_AUX";
  auto aux = dos::get_env(base);
  if (!aux || aux->empty()) {
    // `base` moves along with the fallback, so the line socket is looked up for the same device as
    // the path: KORVAN_COM1 pairs with KORVAN_COM1_LINES.
    base = "KORVAN_COM1";
    aux = dos::get_env(base);
  }
  if (!aux || aux->empty()) return false;
  auto lines = dos::get_env(base + "_LINES");
  *path = *aux;
  *lines_socket = lines ? *lines : std::string();
  return true;
}

}  // namespace serial
