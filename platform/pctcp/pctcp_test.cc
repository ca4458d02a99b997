// The library calls the PC/TCP transport and hostaddr_pctcp rely on.
#include "platform/pctcp/pctcp.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/console/console.h"
#include "platform/wattcp/loopback_peer.h"

namespace pctcp {
namespace {

TEST(PcTcpTest, HtonsPutsTheHighByteFirstInMemory) {
  const uint16_t network = htons(0x1234);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&network);
  EXPECT_EQ(bytes[0], 0x12);
  EXPECT_EQ(bytes[1], 0x34);
}

TEST(PcTcpTest, TheEntryHoldsTheFirstAddressFirstOctetFirst) {
  const hostent* e = gethostbyname("192.168.1.10");
  ASSERT_NE(e, nullptr);
  const auto* a = reinterpret_cast<const uint8_t*>(e->h_addr_list[0]);
  EXPECT_EQ(std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
                std::to_string(a[3]),
            "192.168.1.10");
  // The list ends with a null pointer after its single address. The failing lookup below comes
  // last because an entry is valid only until the next call.
  EXPECT_EQ(e->h_addr_list[1], nullptr);
  EXPECT_EQ(gethostbyname("no-such-host.invalid"), nullptr);
}

TEST(PcTcpTest, OnlyIpv4StreamsAreOffered) {
  EXPECT_EQ(socket(10, kSockStream, 0), -1);
  EXPECT_EQ(errno, EAFNOSUPPORT);
  EXPECT_EQ(socket(kAfInet, 2, 0), -1);
  EXPECT_EQ(errno, EPROTONOSUPPORT);
  // The injected failure is used up by one call, so the same arguments then give a descriptor.
  testing::fail_next_sockets(1);
  EXPECT_EQ(socket(kAfInet, kSockStream, 0), -1);
  const int s = socket(kAfInet, kSockStream, 0);
  EXPECT_GE(s, 0);
  sockaddr_in to{};
  to.sin_family = kAfInet;
  // The family is valid here, so EINVAL can come only from the length, 8 instead of 16.
  EXPECT_EQ(connect(s, &to, 8), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(soclose(s), 0);
}

TEST(PcTcpTest, ConnectsToTheAddressBytesAsTheyLie) {
  wattcp::testing::LoopbackListener peer;
  std::string got;
  peer.serve_next([&](int& fd) { got = wattcp::testing::read_until_closed(fd); });
  const int s = socket(kAfInet, kSockStream, 0);
  sockaddr_in to{};
  to.sin_family = kAfInet;
  to.sin_port = htons(peer.port());
  const uint32_t stored = 0x0100007F;  // 127.0.0.1, first octet lowest
  // Copied without htonl(): on a little-endian host 0x0100007F already lies as 7F 00 00 01.
  std::memcpy(to.sin_addr, &stored, 4);
  ASSERT_EQ(connect(s, &to, kSockAddrSize), 0);
  EXPECT_EQ(send(s, "hi", 2, 0), 2);
  // Closing comes before join(): the peer's handler reads until the connection closes, and got is
  // complete only once it has ended.
  soclose(s);
  peer.join();
  EXPECT_EQ(got, "hi");
}

TEST(PcTcpTest, PerrorWritesAfterTheConsoleOutput) {
  console::FakeConsole fake;
  console::set_backend(&fake);
  errno = ECONNREFUSED;
  perror("connect error");
  // Detached before fake goes out of scope, so that no pointer to it is left behind.
  console::set_backend(nullptr);
  EXPECT_EQ(fake.take_errors(), "connect error: Connection refused\n");
}

TEST(PcTcpDeathTest, WithoutTheKernelEveryCallAbortsWith255) {
  testing::set_kernel_present(false);
  EXPECT_EQ(kernel_present(), 0);
  // EXPECT_EXIT runs the call in a child process, so the test itself survives the exit.
  EXPECT_EXIT(gethostbyname("localhost"), ::testing::ExitedWithCode(255),
              "PC/TCP resident module is not loaded; aborting program...");
  EXPECT_EXIT(socket(kAfInet, kSockStream, 0), ::testing::ExitedWithCode(255), "not loaded");
  // The flag outlives this test: left false, later library calls in the same process would abort.
  testing::set_kernel_present(true);
  EXPECT_EQ(kernel_present(), 1);
}

}  // namespace
}  // namespace pctcp
