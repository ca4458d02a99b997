// Cutting a byte stream into the lines transport_read_line hands out: one
// line ending in CR LF, or the first `limit` bytes of a longer one with the
// byte after them kept for the next piece, so nothing of a line is lost.
// Shared by every transport; each reads its bytes its own way.
#pragma once

#include <cstdint>

namespace korvan {

class LinePieceReader {
 public:
  // Where the bytes come from: the next byte 0..255, or -1 (the read failed).
  using NextByte = int (*)(void* context);
  // Called for every byte taken into the line (a trace), or null.
  using OnByte = void (*)(void* context, uint8_t b);

  struct Options {
    int limit;            // the longest piece, without its terminating NUL
    bool fold_double_cr;  // CR CR LF ends the line as CR LF
  };

  // Reads into `buffer` (limit + 3 bytes): the length of the line with its
  // CR LF (a bare LF becomes CR LF), or `limit` for the first piece of an
  // over-long line (*over_long set; its next byte is kept for the next
  // call). A CR LF split at the limit ends the line: the piece keeps the CR,
  // the LF is dropped. 0 when a read failed.
  int read(char* buffer, const Options& options, NextByte next, void* context, OnByte on_byte,
           bool* over_long);
  // The last piece was not the end of its line.
  bool continues() const { return continues_; }
  // Forgets the kept byte (a new connection).
  void reset() {
    held_ = -1;
    continues_ = false;
  }

 private:
  int held_ = -1;
  bool continues_ = false;
};

}  // namespace korvan
