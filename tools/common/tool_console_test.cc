#include "tools/common/tool_console.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/console/console.h"

namespace korvan::tools {
namespace {

class ToolConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { console::set_backend(&fake_); }
  void TearDown() override { console::set_backend(nullptr); }
  console::FakeConsole fake_;
};

TEST_F(ToolConsoleTest, PrintMessageKeepsCharactersWhole) {
  struct Case {
    std::string text;
    int newline;
    std::string shown;
  };
  const Case cases[] = {
      {"ab\r\ncd", 0, "abcd"},
      {"ab", 1, "ab\r\n"},
      // A lone lead byte at the end is never written; CR LF still follows.
      {"a\x82", 1, "a\r\n"},
      // The byte after a lead byte goes with it, even one that reads as CR.
      {"\x82\xA0\x81\x0D!", 0, "\x82\xA0\x81\x0D!"},
      {std::string("x\0y", 3), 0, "x"},
  };
  for (const Case& c : cases) {
    print_message(c.text, c.newline);
    EXPECT_EQ(fake_.take_output(), c.shown) << c.text;
  }
}

TEST_F(ToolConsoleTest, FileErrorAndProgressLines) {
  print_file_error(kCantCreate, "/home/k/mailbox/data.  7");
  EXPECT_EQ(fake_.take_output(), "File Error: Can't create. < /home/k/mailbox/data.  7 >\r\n");
  print_file_error(kCantAppend, "x");
  EXPECT_EQ(fake_.take_output(), "File Error: Can't append. < x >\r\n");
  show_progress(7);
  show_progress(42);
  EXPECT_EQ(fake_.take_output(), "\r7\r42");
}

TEST_F(ToolConsoleTest, ChoiceKeyHoldsTheFirstAllowedKey) {
  struct Case {
    const char* name;
    std::string keys;
    char chosen;
    std::string echo;
  };
  const Case cases[] = {
      {"other keys ignored", "xYn\r", 'y', "Y\r\n"},
      {"backspace forgets", "Y\bn\r", 'n', "Y\b \bn\r\n"},
      {"enter alone ignored", "\rN\r", 'n', "N\r\n"},
      // Shift+F6 is NUL and 'Y'; Up is NUL and 'H'.
      {"extended keys ignored", std::string("\0Y\0H", 4) + "n\r", 'n', "n\r\n"},
      // The second byte of the katakana ha (83 6E) reads as 'n'.
      {"double-byte key ignored", "\x83\x6E\ry\r", 'y', "y\r\n"},
  };
  for (const Case& c : cases) {
    fake_.type(c.keys);
    EXPECT_EQ(ask_choice_key("yYnN"), c.chosen) << c.name;
    EXPECT_EQ(fake_.take_output(), c.echo) << c.name;
    EXPECT_FALSE(fake_.key_waiting()) << c.name;
  }
}

}  // namespace
}  // namespace korvan::tools
