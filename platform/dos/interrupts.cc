/*
 * Gives host buffers segment numbers and turns segment:offset pairs back into host pointers, with
 * interrupts dispatched on top. One process-wide Machine holds the regions and the handlers,
 * beside the raw bytes of the vector table. A FarRegion enters its buffer there, and far_span does
 * the bounds check for far_read, far_write and bind_handler. software_interrupt decodes a vector
 * and looks up a handler under that exact address, so both set_vector and bind_handler must have
 * run before anything happens.
 */
#include "platform/dos/interrupts.h"

#include <cstring>
#include <map>
#include <vector>

namespace dos {
namespace {

// The buffer is borrowed: it has to outlive the FarRegion that entered it.
struct Region {
  uint8_t* base;
  size_t size;
};

// Segment 0 holds the vector table; mapped regions get segments from here.
constexpr uint16_t kFirstSegment = 0x1000;
constexpr size_t kVectors = 256;

uint8_t vector_table[kVectors * kFarPtrSize];

struct Machine {
  // Segment 0 is the table itself, so a far write to 0000:4n changes what get_vector(n) returns.
  std::map<uint16_t, Region> regions{{0, Region{vector_table, sizeof vector_table}}};
  std::vector<uint16_t> free_segments;
  uint16_t next_segment = kFirstSegment;
  std::map<uint32_t, InterruptHandler> handlers;
};

// Built on first use, so a FarRegion constructed during static initialisation finds it ready.
Machine& machine() {
  static Machine m;
  return m;
}

// The segment takes the high half, which keeps one segment's handlers adjacent in the map:
// 1000:0008 becomes 0x10000008. The region destructor's range erase depends on this order.
uint32_t linear_key(FarPtr p) { return uint32_t(p.segment) << 16 | p.offset; }

}  // namespace

void encode_far(FarPtr p, uint8_t* out) {
  out[0] = uint8_t(p.offset);
  out[1] = uint8_t(p.offset >> 8);
  out[2] = uint8_t(p.segment);
  out[3] = uint8_t(p.segment >> 8);
}

FarPtr decode_far(const uint8_t* in) {
  return FarPtr{uint16_t(in[0] | in[1] << 8), uint16_t(in[2] | in[3] << 8)};
}

FarPtr far_add(FarPtr p, uint16_t delta) { return FarPtr{uint16_t(p.offset + delta), p.segment}; }

FarRegion::FarRegion(void* base, size_t size) {
  if (base == nullptr || size == 0 || size > kMaxRegion) return;
  Machine& m = machine();
  uint16_t segment;
  // Freed segments are reused, the latest first, so a far pointer kept past its region may later
  // reach another buffer.
  if (!m.free_segments.empty()) {
    segment = m.free_segments.back();
    m.free_segments.pop_back();
  } else if (m.next_segment != 0) {
    segment = m.next_segment++;  // wraps to 0 once every segment is taken
  } else {
    return;
  }
  m.regions[segment] = Region{static_cast<uint8_t*>(base), size};
  segment_ = segment;
}

FarRegion::~FarRegion() {
  // Segment 0 marks a region that was never mapped; going on would erase the vector table's own
  // entry.
  if (segment_ == 0) return;
  Machine& m = machine();
  m.regions.erase(segment_);
  // Handlers bound inside the region go with it.
  auto it = m.handlers.lower_bound(uint32_t(segment_) << 16);
  while (it != m.handlers.end() && (it->first >> 16) == segment_) it = m.handlers.erase(it);
  m.free_segments.push_back(segment_);
}

uint8_t* far_span(FarPtr p, size_t n) {
  if (p.is_null()) return nullptr;
  const Machine& m = machine();
  const auto it = m.regions.find(p.segment);
  if (it == m.regions.end()) return nullptr;
  const Region& r = it->second;
  // Subtracting avoids overflow in offset + n. With size 16 and offset 4, n may be 12 but not 13;
  // offset 16 passes only with n of 0.
  if (p.offset > r.size || n > r.size - p.offset) return nullptr;
  return r.base + p.offset;
}

bool far_read(FarPtr p, void* out, size_t n) {
  const uint8_t* bytes = far_span(p, n);
  if (bytes == nullptr) return false;
  if (n != 0) std::memcpy(out, bytes, n);
  return true;
}

bool far_write(FarPtr p, const void* in, size_t n) {
  uint8_t* bytes = far_span(p, n);
  if (bytes == nullptr) return false;
  if (n != 0) std::memcpy(bytes, in, n);
  return true;
}

FarPtr get_vector(uint8_t n) { return decode_far(vector_table + size_t(n) * kFarPtrSize); }

void set_vector(uint8_t n, FarPtr handler) {
  encode_far(handler, vector_table + size_t(n) * kFarPtrSize);
}

void bind_handler(FarPtr entry, InterruptHandler handler) {
  // Refusing unmapped addresses also refuses 0:0, so an empty vector finds no handler.
  if (far_span(entry, 1) == nullptr) return;
  machine().handlers[linear_key(entry)] = std::move(handler);
}

void unbind_handler(FarPtr entry) { machine().handlers.erase(linear_key(entry)); }

void software_interrupt(uint8_t n, Registers& registers) {
  Machine& m = machine();
  const auto it = m.handlers.find(linear_key(get_vector(n)));
  if (it == m.handlers.end()) return;
  // A copy, so a handler that rebinds itself stays alive while it runs.
  const InterruptHandler handler = it->second;
  handler(registers);
}

namespace testing {
void reset_vectors() {
  std::memset(vector_table, 0, sizeof vector_table);
  machine().handlers.clear();
}
}  // namespace testing

}  // namespace dos
