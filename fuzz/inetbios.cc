// Covers: platform/inetbios/inet_records.cc transport/inetbios/inetbios_calls.cc
// The InetBIOS records as another resident program left them in memory.
// The input is mapped as one region of emulated memory; its first two
// bytes are the offset the interface vector points at, so the module-chain
// search walks headers (and their next pointers) the input made. The
// request records decoded from the input encode back to the same fields,
// and a request block from the input goes to the emulated interface (its
// open and call commands, which would reach the network, are turned into
// close).
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/dos/interrupts.h"
#include "platform/inetbios/emulator.h"
#include "platform/inetbios/inet_records.h"
#include "transport/inetbios/inetbios_calls.h"

namespace {

template <typename Record>
void expect_round_trip(const uint8_t* bytes) {
  const Record once = Record::decode(bytes);
  uint8_t encoded[Record::kSize];
  once.encode(encoded);
  const Record twice = Record::decode(encoded);
  uint8_t again[Record::kSize];
  twice.encode(again);
  if (std::memcmp(encoded, again, sizeof encoded) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan;
  static fuzz::FuzzHome& home = fuzz::FuzzHome::get();
  (void)home;
  if (size < 2 || size > dos::kMaxRegion) return 0;
  std::vector<uint8_t> memory(data, data + size);
  const uint16_t start = inetbios::get16(memory.data());

  std::vector<uint8_t> record(memory);
  record.resize(std::max<size_t>(size, InetRequestBlock::kSize));
  expect_round_trip<InetRequestBlock>(record.data());
  expect_round_trip<InetAddressRecord>(record.data());
  expect_round_trip<InetNameRequest>(record.data());

  dos::FarRegion region(memory.data(), memory.size());
  dos::set_vector(inetbios::kDefaultVector, region.at(start));
  const dos::FarPtr inet = ib_locate();
  if (!inet.is_null() && dos::far_span(inet, inetbios::kHeaderSize) == nullptr) __builtin_trap();
  (void)ib_name_module();

  if (!inetbios::install_interface(inetbios::kDefaultVector)) __builtin_trap();
  InetRequestBlock block = InetRequestBlock::decode(record.data());
  if (block.command == inetbios::kCommandOpen || block.command == inetbios::kCommandCall) {
    block.command = inetbios::kCommandClose;
  }
  ib_inet_request(block);
  if (block.status == inetbios::kStatusOk && block.command != inetbios::kCommandBytesWaiting &&
      block.command != inetbios::kCommandClose) {
    __builtin_trap();  // no endpoint was opened, so nothing can succeed
  }
  inetbios::remove_interface();
  return 0;
}
