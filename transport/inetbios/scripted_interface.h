// A scripted InetBIOS interface for the tests of the calling layer and
// the transport: module headers placed where a test wants them, and a
// connection service that records each request block and answers through
// `answer`, which may change the block's bytes in place.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/dos/interrupts.h"
#include "platform/inetbios/inet_records.h"

namespace korvan::testing {

using Bytes = std::array<uint8_t, inetbios::InetRequestBlock::kSize>;

class ScriptedInterface {
 public:
  ScriptedInterface() {
    dos::bind_handler(region.at(kServiceEntry), [this](dos::Registers& r) {
      uint8_t* bytes = dos::far_span(dos::FarPtr{r.bx, r.es}, inetbios::InetRequestBlock::kSize);
      ASSERT_NE(bytes, nullptr);
      Bytes copy;
      std::memcpy(copy.data(), bytes, copy.size());
      requests.push_back(copy);
      if (answer) answer(bytes);
    });
  }
  // A header at slot `slot` (0..3) naming `name`, chained to `next`.
  dos::FarPtr header(int slot, const char (&name)[4], dos::FarPtr next = {}) {
    inetbios::write_module_header(memory + size_t(slot) * 32, next, name);
    return region.at(uint16_t(slot * 32));
  }
  dos::FarPtr service() { return region.at(kServiceEntry); }

  std::vector<Bytes> requests;
  std::function<void(uint8_t*)> answer;
  uint8_t memory[160] = {};
  dos::FarRegion region{memory, sizeof memory};

 private:
  static constexpr uint16_t kServiceEntry = 150;
};

}  // namespace korvan::testing
