/*
 * Checks which DOS key bytes KeyDecoder appends for the bytes a terminal sends. Each test feeds
 * single bytes and compares the appended string: a function key is a 0 byte and then a scan code,
 * and input that stands for no key is two 0 bytes. Incomplete input stays in the decoder until
 * more bytes arrive or flush_escape ends the wait, the call fill_keys makes after a pause.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/console/terminal.h"

namespace console {
namespace {

using std::string_literals::operator""s;

// Expected keys often hold 0 bytes, so those rows use the s suffix; a plain literal would end at
// the first 0.
struct Case {
  const char* name;
  std::string input;
  std::string keys;  // what is delivered before any pause
};

// Each call starts a new decoder, so no row inherits state. Nothing is flushed here: input that
// ends inside a sequence would leave its held bytes out of the result.
std::string decode(const std::string& input, bool host_sjis = false) {
  KeyDecoder d(host_sjis);
  std::string keys;
  for (char c : input) d.feed(uint8_t(c), keys);
  return keys;
}

TEST(KeyDecoderTest, TerminalBytesBecomeDosKeys) {
  // Malformed UTF-8 is counted in pairs of 0 bytes. A good prefix cut short gives one pair (E6 BC
  // before q), but the surrogate ED A0 80 gives three, one for each byte. A valid character that
  // CP932 lacks gives one pair whatever its length.
  const Case kCases[] = {
      {"printable", "aZ~ 9", "aZ~ 9"},
      {"enter", "\r", "\r"},
      {"lf is enter", "\n", "\r"},
      {"lf after cr dropped", "\r\nx", "\rx"},
      {"second lf is enter", "\r\n\n", "\r\r"},
      {"lf cr", "\n\r", "\r\r"},
      {"del and bs", "\x7f\x08", "\b\b"},
      {"tab", "\t", "\t"},
      {"ctrl-c and ctrl-z", "\x03\x1a\x1c", "\x03\x1a\x1c"},
      {"nul", "\0a"s, "\0\0a"s},
      {"up", "\x1b[A", "\0\x48"s},
      {"down", "\x1b[B", "\0\x50"s},
      {"right", "\x1b[C", "\0\x4d"s},
      {"left", "\x1b[D", "\0\x4b"s},
      {"ss3 up", "\x1bOA", "\0\x48"s},
      {"ctrl-up ignores modifier", "\x1b[1;5A", "\0\x48"s},
      {"home end", "\x1b[H\x1b[F\x1bOH\x1bOF", "\0\x47\0\x4f\0\x47\0\x4f"s},
      {"vt220 home ins del end", "\x1b[1~\x1b[2~\x1b[3~\x1b[4~", "\0\x47\0\x52\0\x53\0\x4f"s},
      {"pgup pgdn", "\x1b[5~\x1b[6~", "\0\x49\0\x51"s},
      {"f1 f4 ss3", "\x1bOP\x1bOS", "\0\x3b\0\x3e"s},
      {"f5 f10 f11 f12", "\x1b[15~\x1b[21~\x1b[23~\x1b[24~", "\0\x3f\0\x44\0\x85\0\x86"s},
      {"linux console f1", "\x1b[[A", "\0\x3b"s},
      {"unknown csi", "\x1b[Z", "\0\0"s},
      {"unknown tilde", "\x1b[99~", "\0\0"s},
      {"paste marker", "\x1b[200~", "\0\0"s},
      {"alt-x", "\x1bx", "\x1bx"},
      {"esc esc then arrow", "\x1b\x1b[A", "\x1b\0\x48"s},
      {"esc then enter", "\x1b\r", "\x1b\r"},
      {"csi cut by a control", "\x1b[1\r", "\0\0\r"s},
      {"kanji", "\xe6\xbc\xa2\xe5\xad\x97", "\x8a\xbf\x8e\x9a"},
      {"full-width tilde", "\xef\xbd\x9e", "\x81\x60"},
      {"wave dash", "\xe3\x80\x9c", "\x81\x60"},
      {"half-width katakana", "\xef\xbd\xa1\xef\xbe\x9f", "\xa1\xdf"},
      {"yen and overline", "\xc2\xa5\xe2\x80\xbe", "\x5c\x7e"},
      {"not in cp932", "\xc3\xa9\xf0\x9f\x98\x80x", "\0\0\0\0x"s},
      {"stray continuation", "\x80x", "\0\0x"s},
      {"overlong form", "\xc0\xaf", "\0\0\0\0"s},
      {"surrogate", "\xed\xa0\x80", "\0\0\0\0\0\0"s},
      {"truncated before ascii", "\xe6\xbcq", "\0\0q"s},
      {"truncated before enter", "\xe6\r", "\0\0\r"s},
      {"byte ff", "\xff", "\0\0"s},
  };
  for (const Case& c : kCases) EXPECT_EQ(decode(c.input), c.keys) << c.name;
}

TEST(KeyDecoderTest, SplitSequenceIsOneKey) {
  KeyDecoder d;
  std::string keys;
  // The s suffix matters in this loop: ranging over a plain literal would also feed its
  // terminating 0.
  for (char c : "\x1b[2"s) d.feed(uint8_t(c), keys);
  // fill_keys picks its delay by this answer: 60 ms for an escape sequence, 1000 ms for a
  // character.
  EXPECT_TRUE(d.pending_escape());
  EXPECT_EQ(keys, "");
  // With the held ESC [ 2 these bytes make ESC [ 24 ~, which is the pair 0, 0x86.
  d.feed('4', keys);
  d.feed('~', keys);
  EXPECT_FALSE(d.pending());
  EXPECT_EQ(keys, "\0\x86"s);
}

// Held escape bytes come out as they were typed, while a partial character becomes one pair of 0
// bytes.
TEST(KeyDecoderTest, PauseCompletesWhatIsHeld) {
  struct PauseCase {
    const char* name;
    std::string before, after_pause;
  };
  const PauseCase kCases[] = {
      {"lone esc", "\x1b", "\x1b"},
      {"esc and bracket", "\x1b[", "\x1b["},
      {"esc and o", "\x1bO", "\x1bO"},
      {"unfinished csi", "\x1b[12", "\x1b[12"},
      {"unfinished kanji", "\xe6\xbc", "\0\0"s},
  };
  for (const PauseCase& c : kCases) {
    KeyDecoder d;
    std::string keys;
    for (char ch : c.before) d.feed(uint8_t(ch), keys);
    EXPECT_EQ(keys, "") << c.name;
    EXPECT_TRUE(d.pending()) << c.name;
    d.flush_escape(keys);
    EXPECT_FALSE(d.pending()) << c.name;
    EXPECT_EQ(keys, c.after_pause) << c.name;
    // The decoder is clean afterwards: the next key is taken as itself.
    keys.clear();
    // After ESC [ a leftover state would take this letter as the final byte of the sequence.
    d.feed('a', keys);
    EXPECT_EQ(keys, "a") << c.name;
  }
}

TEST(KeyDecoderTest, NothingIsHeldAfterCompleteKeys) {
  KeyDecoder d;
  std::string keys;
  // Flushing an idle decoder must add nothing, because fill_keys flushes at the end of input
  // without asking pending() first.
  d.flush_escape(keys);
  EXPECT_EQ(keys, "");
  for (char c : "a\x1b[A\xe6\xbc\xa2"s) d.feed(uint8_t(c), keys);
  EXPECT_FALSE(d.pending());
  d.flush_escape(keys);
  EXPECT_EQ(keys, "a\0\x48\x8a\xbf"s);
}

TEST(KeyDecoderTest, NeverDeliversTheIdleCode) {
  // The counter is an int, since a uint8_t would wrap before reaching 256.
  for (int b = 0; b < 256; ++b) {
    for (bool sjis : {false, true}) {
      KeyDecoder d(sjis);
      std::string keys;
      d.feed(uint8_t(b), keys);
      // The second byte completes or breaks whatever the first one started, and the flush releases
      // what is still held, so the search sees the outcome of both.
      d.feed('a', keys);
      d.flush_escape(keys);
      EXPECT_EQ(keys.find('\xff'), std::string::npos) << b << " sjis " << sjis;
    }
  }
}

// Bytes are already Shift_JIS here, so 95 5C must stay one character and not end in a backslash
// key.
TEST(KeyDecoderTest, ShiftJisHostPassesCharactersThrough) {
  const Case kCases[] = {
      {"kanji", "\x8a\xbf", "\x8a\xbf"},
      {"trail 5c", "\x95\x5c", "\x95\x5c"},
      {"half-width katakana", "\xb1", "\xb1"},
      {"lead before enter", "\x8a\r", "\0\0\r"s},
      {"no character", "\x80\xa0\xfd", "\0\0\0\0\0\0"s},
      {"keys still decoded", "\x7f\x1b[A\n", "\b\0\x48\r"s},
  };
  for (const Case& c : kCases) EXPECT_EQ(decode(c.input, true), c.keys) << c.name;
}

}  // namespace
}  // namespace console
