// Covers: tools/vantel/header_rewrite.cc tools/vantel/header_encoder.cc
// Options: -max_len=2048
// vantel over a header work file as the client or a user's editor left
// it: rewritten through a numbered work file renamed over it. The first
// input byte: bits 0-3 the mutating step that fails (none for 0), bit 4
// no file argument; the rest is the file. A run that fails leaves no work
// file. Every chunk of an encoded Subject: holds whole characters, so each
// encoded word of the rewritten file decodes on its own.
// Inputs stay within two of the rewrite's 1024-byte line pieces, which
// reach an over-long line and its continuation.
#include <algorithm>
#include <string>
#include <string_view>

#include "client/header_decoder.h"
#include "fuzz/fuzz_support.h"
#include "platform/dos/fault.h"
#include "platform/dos/fs.h"
#include "tools/vantel/header_rewrite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvan;
  static fuzz::FuzzHome& home = fuzz::FuzzHome::get();
  static std::string path = home.path("header.txt");
  static const std::string work = home.path("header.000");
  fuzz::Input in(data, size);
  const uint8_t flags = in.byte();
  const std::string_view bytes = in.rest();
  fuzz::write_file(path, bytes);
  char program[] = "vantel";
  char* argv[] = {program, path.data(), nullptr};
  const int fail_at = flags & 15;
  if (fail_at != 0) dos::fault::arm(uint64_t(fail_at), dos::fault::Action::kFail);
  const int status = vantel::run_header_encoder(flags & 16 ? 1 : 2, argv);
  dos::fault::disarm();
  if (dos::name_exists(work)) __builtin_trap();
  if (status != 0) {
    if (fail_at == 0 && !(flags & 16)) __builtin_trap();
    return 0;
  }
  // Each word the rewrite wrote is "=?ISO-2022-JP?B?", base64 (which
  // holds no '?') and "?=". Inputs with words or control bytes of their own
  // are left out: their text could not tell the encoder's words from the
  // user's, and a word of control bytes alone decodes to nothing. A CR
  // inside a line is dropped from a field's text, so "=" CR "?" counts as
  // a word of the user's too.
  auto starts_word = [&](size_t at) {
    size_t next = at + 1;
    while (next < bytes.size() && bytes[next] == '\r') ++next;
    return next < bytes.size() && bytes[next] == '?';
  };
  bool words_of_its_own = false;
  for (size_t at = bytes.find('='); at != std::string_view::npos && !words_of_its_own;
       at = bytes.find('=', at + 1)) {
    words_of_its_own = starts_word(at);
  }
  const bool clean = !words_of_its_own && std::none_of(bytes.begin(), bytes.end(), [](char c) {
    return uint8_t(c) < 0x20 && c != '\r' && c != '\n' && c != '\t';
  });
  const std::string folded = clean ? fuzz::read_file(path) : std::string();
  constexpr size_t kWordHead = 16;
  for (size_t at = folded.find("=?"); at != std::string::npos;) {
    const size_t end = folded.find("?=", at + kWordHead);
    if (end == std::string::npos) __builtin_trap();
    const std::string_view word = std::string_view(folded).substr(at, end + 2 - at);
    if (decode_header_words(word) == word) __builtin_trap();
    at = folded.find("=?", end + 2);
  }
  return 0;
}
