#include "client/console_io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/message_ids.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/test_support.h"

namespace korvan {
namespace {

using namespace std::string_literals;

// The main menu's key set, with the idle code.
const char kMenuKeys[] = "simcoqw?\xff";

class ConsoleIo : public ::testing::Test {
 protected:
  void SetUp() override {
    set_hold(false);
    g_settings.idle_minutes = 0;
    g_settings.watch_interval = 0;
  }
  void TearDown() override { select_console_output('D'); }

  static void set_hold(bool on) {
    if (on) {
      g_settings.option_word1 |= uint16_t(1u << kHoldKeyMode);
    } else {
      g_settings.option_word1 &= uint16_t(~(1u << kHoldKeyMode));
    }
  }
  void type(const std::string& keys) { home.console.type(keys); }
  std::string output() { return home.console.take_output(); }
  bool keys_left() { return home.console.key_waiting(); }

  testing::TempHome home;
};

TEST_F(ConsoleIo, SelectsOutputRoutineByMachineType) {
  struct Case {
    int16_t type;
    bool voice;
    PutCharRoutine expected;
  };
  const Case cases[] = {
      {'D', false, put_char_dos},    {'I', false, put_char_bios}, {0x98, false, put_char_pc98},
      {'F', false, put_char_int_91}, {'X', false, put_char_dos},  {0, false, put_char_dos},
      {'I', true, put_char_dos},     {0x98, true, put_char_dos},  {'F', true, put_char_dos},
  };
  for (const Case& c : cases) {
    g_voice_mode = c.voice;
    select_console_output(c.type);
    EXPECT_EQ(current_put_char(), c.expected) << c.type << " voice " << c.voice;
    put_char('x');
    EXPECT_EQ(output(), "x");
  }
  g_voice_mode = 0;
}

TEST_F(ConsoleIo, PutTextKeepsDoubleByteCharactersWhole) {
  struct Case {
    std::string text;
    int line_end;
    std::string shown;
  };
  const Case cases[] = {
      {"abc", 0, "abc"},
      {"abc", 1, "abc\r\n"},
      {"a\r\nb\rc\n", 0, "abc"},
      {"\x82\xa0\x88\x9f", 0, "\x82\xa0\x88\x9f"},
      {"ab\x82", 1, "ab\r\n"},  // a lone lead byte at the end is not shown
      {"x\x82\0y"s, 0, "x"},    // a lead byte before the NUL ends the text
      {"x\0y"s, 0, "x"},
      // A lead byte before a byte that cannot be a trail byte is a byte of its
      // own: the control byte after it is handled as one, never swallowed.
      {"\x82\n", 0, "\x82"},
      {"\x99\rb", 1,
       "\x99"
       "b\r\n"},
      {"\x82\x1b[2J", 0, "\x82\x1b[2J"},
      {"", 1, "\r\n"},
      {"ab\r\ncd\x82\xa0\n\nef\r", 1,
       "abcd\x82\xa0"
       "ef\r\n"},
  };
  for (const Case& c : cases) {
    put_text(c.text, c.line_end);
    EXPECT_EQ(output(), c.shown) << c.text;
  }
}

TEST_F(ConsoleIo, OutsideTextNeverReachesTheTerminalWithAControlByte) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"\x1b[2Jwiped", "?[2Jwiped"},
      {"\x1b]0;x\x07title", "?]0;x?title"},
      {"\x1b[8mhidden", "?[8mhidden"},
      {"abc\b\b\bxyz", "abc???xyz"},
      {"tab\there\x7f", "tab?here?"},
      // A C1 CSI byte: not a trail byte follows, so the lead byte is broken.
      {"\x9b"
       "2J",
       "?2J"},
      {"\x99\r\n", "?"},                                 // the line end is dropped
      {"a\rb\nc", "a?b?c"},                              // inside the text it is shown
      {"\x82\xa0\x88\x9f\xb1", "\x82\xa0\x88\x9f\xb1"},  // kanji, half-width kana
      {"\x82\xa0\x82", "\x82\xa0?"},                     // half a character at the end
      {"\x80\xa0\xfd\xfe\xff", "?????"},
      {"x\0y"s, "x"},
      {"ab\xb1\x1b\xb2 cd\x7f\r\n", "ab\xb1?\xb2 cd?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown_outside_text(c.text), c.shown) << c.text;
    std::string line = "\x82\xa0|";
    append_shown_outside_text(line, c.text);
    EXPECT_EQ(line, "\x82\xa0|" + c.shown) << c.text;
    put_outside_text(c.text, 1);
    EXPECT_EQ(output(), c.shown + "\r\n") << c.text;
  }
}

TEST_F(ConsoleIo, MessagesAndFormattedMessages) {
  put_message(msg::kConfirmKeys, 1);
  EXPECT_EQ(output(), "m190\r\n");
  put_message_format(msg::kConfirmCandidate, 0, {"\x82\xa0 q"});
  EXPECT_EQ(output(), "confirm \x82\xa0 q");
  put_crlf();
  EXPECT_EQ(output(), "\r\n");
}

TEST_F(ConsoleIo, DoubleByteTrail) {
  const char text[] =
      "a\x82\xa0"
      "b\x88\x9f\x82";
  const int expected[] = {0, 0, 1, 0, 0, 1, 0};
  for (size_t i = 0; i < sizeof expected / sizeof expected[0]; ++i) {
    EXPECT_EQ(is_double_byte_trail(text, i), expected[i]) << i;
  }
  // An ASCII-looking trail byte still belongs to its lead.
  EXPECT_EQ(is_double_byte_trail("\x83\x41\x41", 1), 1);
  EXPECT_EQ(is_double_byte_trail("\x83\x41\x41", 2), 0);
}

// input_line

TEST_F(ConsoleIo, HiddenInputStopsAtMaxAndEchoesStars) {
  char buf[17];
  type(std::string(17, 'a') + "\r");
  EXPECT_EQ(input_line(buf, 16, kInputHidden), 16);
  EXPECT_EQ(std::string(buf), std::string(16, 'a'));
  EXPECT_EQ(output(), std::string(16, '*') + "\r\n");

  g_voice_mode = 1;
  type("pw\r");
  EXPECT_EQ(input_line(buf, 16, kInputHidden), 2);
  EXPECT_STREQ(buf, "pw");
  EXPECT_EQ(output(), "  \r\n");
  g_voice_mode = 0;
}

TEST_F(ConsoleIo, BackspaceErasesWholeDoubleByteCharacter) {
  char buf[17];
  type("a\x82\xa0\b\r");
  EXPECT_EQ(input_line(buf, 16, kInputDoubleByte), 1);
  EXPECT_STREQ(buf, "a");
  EXPECT_EQ(output(), "a\x82\xa0\b \b\b \b\r\n");

  // A trail byte that looks like ASCII is erased with its lead.
  type("\x83\x41\b\b\r");
  EXPECT_EQ(input_line(buf, 16, kInputDoubleByte), 0);
  EXPECT_EQ(output(), "\x83\x41\b \b\b \b\r\n");  // the second Backspace finds nothing
}

TEST_F(ConsoleIo, EditModeShowsAndEditsOldText) {
  char buf[9] = "abc";
  type("d\b\bX\r");
  EXPECT_EQ(input_line(buf, 8, kInputEdit), 3);
  EXPECT_STREQ(buf, "abX");
  EXPECT_EQ(output(), "abcd\b \b\b \bX\r\n");

  std::strcpy(buf, "abc");
  type("\x1b");
  EXPECT_EQ(input_line(buf, 8, kInputEdit), command_code::kEsc);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(output(), "abc\r\n");

  // Without the edit flag the old text is neither shown nor kept.
  std::strcpy(buf, "abc");
  type("z\r");
  EXPECT_EQ(input_line(buf, 8, 0), 1);
  EXPECT_STREQ(buf, "z");
  EXPECT_EQ(output(), "z\r\n");
}

TEST_F(ConsoleIo, InputLineRejectsKeysItDoesNotTake) {
  struct Case {
    std::string keys;
    int max;
    int flags;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      // Double-byte input off: both bytes dropped.
      {"\x82\xa0x\r", 8, 0, "x", "x\r\n"},
      // Only one byte of room left: the pair is dropped.
      {"a\x82\xa0"
       "b\r",
       2, kInputDoubleByte, "ab", "ab\r\n"},
      // Extended keys (0x00 and a scan code that looks like a letter) vanish whole.
      {"\0H\0Sz\0\0\r"s, 8, 0, "z", "z\r\n"},
      // Half-width kana, other high bytes, control bytes, 0xFF.
      {"\xb1\x80\xa0\t\x03\xffk\r", 8, kInputDoubleByte, "k", "k\r\n"},
      // A full line ignores a key but not the Enter typed right after it.
      {"abc\r", 2, 0, "ab", "ab\r\n"},
      // Backspace on an empty line shows nothing.
      {"\b\bq\r", 8, 0, "q", "q\r\n"},
      // '?' is an ordinary character outside voice mode.
      {"?\r", 8, kInputVoiceHelp, "?", "?\r\n"},
  };
  for (const Case& c : cases) {
    char buf[10];
    type(c.keys);
    EXPECT_EQ(input_line(buf, c.max, c.flags), int(c.text.size())) << c.keys;
    EXPECT_EQ(std::string(buf), c.text) << c.keys;
    EXPECT_EQ(output(), c.shown) << c.keys;
    EXPECT_FALSE(keys_left()) << c.keys;
  }
}

TEST_F(ConsoleIo, VoiceHelpOnlyAsFirstKey) {
  g_voice_mode = 1;
  char buf[10];
  type("?");
  EXPECT_EQ(input_line(buf, 8, kInputVoiceHelp | kInputDoubleByte), command_code::kHelp);
  EXPECT_EQ(output(), "?\r\n");
  type("a?\r");
  EXPECT_EQ(input_line(buf, 8, kInputVoiceHelp), 2);
  EXPECT_STREQ(buf, "a?");
  g_voice_mode = 0;
}

// read_selection

TEST_F(ConsoleIo, ReadSelectionTable) {
  struct Case {
    std::string keys;
    const char* allowed;
    bool hold;
    int32_t first, last;
    int16_t more;
  };
  using namespace command_code;
  const Case cases[] = {
      {"12\r", "", false, 12, 12, 0},
      {"9-3\r", "", false, 3, 9, 0},
      // Numbers of any folder: up to nine digits each.
      {"10001\r", "", false, 10001, 10001, 0},
      {"9999-10050\r", "", false, 9999, 10050, 0},
      {"10050-9999\r", "", false, 9999, 10050, 0},
      {"123456789\r", "", false, 123456789, 123456789, 0},
      {"1-999999999\r", "", false, 1, 999999999, 0},
      {"1234567890\r7\r", "", false, 7, 7, 0},    // ten digits erased, read again
      {"5-1234567890\r8\r", "", false, 8, 8, 0},  // so is a long second number
      {"5--3\r", "", false, 5, 5, 0},             // no signed numbers
      {"12-\r", "", false, 12, 12, 0},
      {"12345-\r", "", false, 12345, 12345, 0},
      {"123456789-1234567890\r", "", false, 123456789, 123456789, 0},  // 19 characters
      {"12\b3\r", "", false, 13, 13, 0},
      {"12 ", "", false, kNextPage, kNextPage, 0},  // the digits are dropped
      {"7+", "", false, kNextPage, kNextPage, 0},
      {"-", "", false, kPreviousPage, kPreviousPage, 0},
      {"B", "", false, kPreviousPage, kPreviousPage, 0},
      {"123456789-123456789-", "", false, kPreviousPage, kPreviousPage, 0},  // line full
      {"3,", "", false, kFirstPage, kFirstPage, 0},
      {">", "", false, kLastPage, kLastPage, 0},
      {"4\x1b", "", false, kEsc, kEsc, 0},
      {"\r", "", false, kEmptyEnter, kEmptyEnter, 0},
      {"\b\r", "", false, kEmptyEnter, kEmptyEnter, 0},
      {"*\r", "*", false, kStarEnter, kStarEnter, 0},
      {"*\r", "", false, kEmptyEnter, kEmptyEnter, 0},  // '*' not allowed: ignored
      {"3/", "/", false, 3, 3, 1},
      {"/", "/", false, kEmptyEnter, kEmptyEnter, 0},
      {"3/\r", "", false, 3, 3, 0},  // '/' not allowed: ignored
      {"\t", "\t", false, kTab, kTab, 0},
      {"?", "?n", false, kHelp, kHelp, 0},
      {"x\r", "n", false, kEmptyEnter, kEmptyEnter, 0},  // not allowed: ignored
      {"12n", "n", false, kBase + 'n', kBase + 'n', 0},
      {"N", "n", false, kBase + 'n', kBase + 'n', 0},
      {"n\r", "n", true, kBase + 'n', kBase + 'n', 0},
      {"n\b\r", "n", true, kEmptyEnter, kEmptyEnter, 0},
      {"nv\r", "nv", true, kBase + 'v', kBase + 'v', 0},  // another allowed key replaces it
      {"\0n8\r"s, "n", false, 8, 8, 0},                   // extended key, never allowed
      {"\x82\xa0"
       "6\r",
       "", false, 6, 6, 0},
  };
  for (const Case& c : cases) {
    set_hold(c.hold);
    type(c.keys);
    const Selection s = read_selection(c.allowed);
    EXPECT_EQ(s.first, c.first) << c.keys;
    EXPECT_EQ(s.last, c.last) << c.keys;
    EXPECT_EQ(s.more, c.more) << c.keys;
    EXPECT_FALSE(keys_left()) << c.keys;
    output();
  }
}

TEST_F(ConsoleIo, ReadSelectionEcho) {
  struct Case {
    std::string keys;
    const char* allowed;
    bool hold;
    std::string shown;
  };
  const Case cases[] = {
      {"1234567890\r7\r", "", false,
       "1234567890\b \b\b \b\b \b\b \b\b \b\b \b\b \b\b \b\b \b\b \b7\r\n"},
      {"9-3\r", "", false, "9-3\r\n"},
      {"12 ", "", false, "12\r\n"},
      {"\b\r", "", false, "\r\n"},
      {"4\t", "\t", false, "4?\r\n"},
      {"12n\b\r", "n", true, "12\b \b\b \bn\b \b\r\n"},
      {"nv\r", "nv", true, "n\b \bv\r\n"},
  };
  for (const Case& c : cases) {
    set_hold(c.hold);
    type(c.keys);
    read_selection(c.allowed);
    EXPECT_EQ(output(), c.shown) << c.keys;
  }
}

// wait_for_key

TEST_F(ConsoleIo, WaitForKeyWithHoldMode) {
  set_hold(true);
  type("s\bc\r");
  EXPECT_EQ(wait_for_key(kMenuKeys), 'c');
  EXPECT_EQ(output(), "s\b \bc\r\n");

  type("S\r");
  EXPECT_EQ(wait_for_key(kMenuKeys), 's');
  EXPECT_EQ(output(), "S\r\n");

  type("sc\r");  // a second letter is ignored while one is held
  EXPECT_EQ(wait_for_key(kMenuKeys), 's');
  EXPECT_EQ(output(), "s\r\n");

  type("\rxs?");  // Enter with nothing held, a key not allowed; '?' acts at once
  EXPECT_EQ(wait_for_key(kMenuKeys), '?');
  EXPECT_EQ(output(), "s?\r\n");
}

TEST_F(ConsoleIo, WaitForKeyWithoutHoldMode) {
  type("s\r");
  EXPECT_EQ(wait_for_key(kMenuKeys), 's');
  EXPECT_EQ(output(), "s\r\n");
  EXPECT_TRUE(keys_left());  // the Enter typed after it is still there
  type("\x1bQ");
  EXPECT_EQ(wait_for_key("q\r"), '\r');
  EXPECT_EQ(wait_for_key("q\r"), 'q');
  EXPECT_EQ(output(), "\r\nQ\r\n");

  // An extended key whose scan code (Del, 0x53) reads as 'S' is dropped whole.
  type("\0Sq"s);
  EXPECT_EQ(wait_for_key("sq"), 'q');
  // 0xFF from the keyboard is never taken for the idle code.
  type("\xffq");
  EXPECT_EQ(wait_for_key(kMenuKeys), 'q');
  EXPECT_EQ(output(), "q\r\nq\r\n");
}

TEST_F(ConsoleIo, IdleTimeOut) {
  console::FakeConsole& con = home.console;
  struct Case {
    uint16_t idle_minutes;
    uint16_t watch_interval;
    int16_t no_network;
    const char* allowed;
    uint32_t limit;  // 0: never fires
  };
  const Case cases[] = {
      {60, 5, 0, kMenuKeys, 1800},  // capped at 30 minutes
      {1, 5, 0, kMenuKeys, 60},
      {1093, 5, 0, kMenuKeys, 1800},  // 60 x 1093 would wrap to 44 in
                                      // 16 bits
      {0, 5, 0, kMenuKeys, 0},
      {60, 0, 0, kMenuKeys, 0},
      {60, 5, 1, kMenuKeys, 0},
      {60, 5, 0, "simcoqw?", 0},  // the caller does not take the time-out
  };
  for (const Case& c : cases) {
    g_settings.idle_minutes = c.idle_minutes;
    g_settings.watch_interval = c.watch_interval;
    g_no_network_mode = c.no_network;
    const uint32_t start = con.clock;
    if (c.limit == 0) {
      con.type_at(start + 100000, "q");
      EXPECT_EQ(wait_for_key(c.allowed), 'q') << c.idle_minutes;
    } else {
      EXPECT_EQ(wait_for_key(c.allowed), kIdleCode) << c.idle_minutes;
      EXPECT_EQ(con.clock, start + c.limit + 1) << c.idle_minutes;
    }
    EXPECT_EQ(output(), c.limit ? "" : "q\r\n");
  }
  g_no_network_mode = 0;
}

TEST_F(ConsoleIo, IdleTimeIsStrictAndRestartedByEveryKey) {
  console::FakeConsole& con = home.console;
  g_settings.idle_minutes = 1;
  g_settings.watch_interval = 5;

  uint32_t start = con.clock;
  con.type_at(start + 60, "q");  // exactly at the limit: still in time
  EXPECT_EQ(wait_for_key(kMenuKeys), 'q');

  start = con.clock;
  con.type_at(start + 61, "q");
  EXPECT_EQ(wait_for_key(kMenuKeys), kIdleCode);
  con.take_output();
  EXPECT_EQ(wait_for_key(kMenuKeys), 'q');  // the late key is still there

  // A key that is not allowed and an extended key each restart the time.
  start = con.clock;
  con.type_at(start + 50, "x");
  con.type_at(start + 100, "\0H"s);
  EXPECT_EQ(wait_for_key(kMenuKeys), kIdleCode);
  EXPECT_EQ(con.clock, start + 100 + 61);
  output();
}

// ask_confirmation

TEST_F(ConsoleIo, ConfirmationQuestion) {
  type("y");
  EXPECT_EQ(ask_confirmation("", "yn"), 'y');
  EXPECT_EQ(output(), "\r\nm190y\r\n");

  type("xn");
  EXPECT_EQ(ask_confirmation("abc", "yn"), 'n');
  EXPECT_EQ(output(), "\r\nconfirm abc\r\nm190n\r\n");

  type("?y");  // '?' is not offered outside voice mode
  EXPECT_EQ(ask_confirmation("abc", "yn"), 'y');
  output();

  type(
      "i"
      "a");  // at most eight keys are taken
  EXPECT_EQ(ask_confirmation("", "abcdefghi"), 'a');
  output();
}

TEST_F(ConsoleIo, ConfirmationInVoiceMode) {
  g_voice_mode = 1;
  type("?n");
  EXPECT_EQ(ask_confirmation("abc", "yn"), 'n');
  EXPECT_EQ(output(), "confirm abc?\r\nm190\r\n\r\nconfirm abcn\r\n");
  g_voice_mode = 0;
}

}  // namespace
}  // namespace korvan
