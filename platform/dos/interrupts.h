// The real-mode machine the resident DOS interfaces are reached through:
// far pointers into emulated memory, the interrupt vector table at 0000:0000
// and software interrupts with registers. Emulated memory is a set of
// regions, each host buffer given a segment of its own (offset 0 at its
// start, at most 64 KB); every access through a far pointer is checked
// against the region it falls in, so a wrong pointer reads nothing instead
// of stray host memory.
//
// Handler code lives at a far address: a software interrupt runs the
// handler bound at the address its vector holds, and does nothing (an IRET)
// when none is bound there. The serial drivers install their interrupt
// handlers through the same table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace dos {

struct FarPtr {
  uint16_t offset = 0;
  uint16_t segment = 0;
  bool is_null() const { return offset == 0 && segment == 0; }
  friend bool operator==(const FarPtr&, const FarPtr&) = default;
};

// A far pointer as it lies in memory: offset, then segment, little-endian.
inline constexpr size_t kFarPtrSize = 4;
void encode_far(FarPtr p, uint8_t* out);
FarPtr decode_far(const uint8_t* in);
// `p` moved on by `delta` bytes within its segment (the offset wraps).
FarPtr far_add(FarPtr p, uint16_t delta);

inline constexpr size_t kMaxRegion = 65536;

// A host buffer mapped into emulated memory for the region's lifetime.
class FarRegion {
 public:
  // Maps `size` bytes (1..64 KB) at `base`; at() of a region that could not
  // be mapped (no segment left, a bad size) is 0:0.
  FarRegion(void* base, size_t size);
  ~FarRegion();
  FarRegion(const FarRegion&) = delete;
  FarRegion& operator=(const FarRegion&) = delete;
  FarPtr at(uint16_t offset = 0) const { return FarPtr{offset, segment_}; }

 private:
  uint16_t segment_ = 0;
};

// The host bytes of [p, p + n) when they lie wholly inside one region;
// nullptr otherwise (0:0 included, and n of 0 at a mapped address is fine).
uint8_t* far_span(FarPtr p, size_t n);
// Copies n bytes out of or into emulated memory; false (nothing copied)
// outside any region.
bool far_read(FarPtr p, void* out, size_t n);
bool far_write(FarPtr p, const void* in, size_t n);

// The 256 vectors, the far pointer at 0000:4n; every one 0:0 at start.
FarPtr get_vector(uint8_t n);
void set_vector(uint8_t n, FarPtr handler);

struct Registers {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, ds = 0, es = 0, flags = 0;
  uint8_t ah() const { return uint8_t(ax >> 8); }
  void set_ah(uint8_t v) { ax = uint16_t(v << 8 | (ax & 0xFF)); }
};

using InterruptHandler = std::function<void(Registers&)>;
// Binds handler code at `entry` (an address inside a region); a later bind
// at the same address replaces it.
void bind_handler(FarPtr entry, InterruptHandler handler);
void unbind_handler(FarPtr entry);
// INT n: runs the handler bound at the address vector n holds, with the
// registers; no handler there leaves them unchanged.
void software_interrupt(uint8_t n, Registers& registers);

namespace testing {
// Every vector back to 0:0 and every handler unbound (regions stay).
void reset_vectors();
}  // namespace testing

}  // namespace dos
