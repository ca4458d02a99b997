#include "client/posting.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "client/compose.h"
#include "client/folder_ops.h"
#include "client/message_table.h"
#include "client/reading_menus.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/store/records.h"
#include "client/test_support.h"
#include "platform/dos/env.h"
#include "platform/dos/fault.h"
#include "platform/dos/fs.h"

namespace korvan {
namespace {

using store::MessageIndexRecord;
using testing::TempHome;

// The core's unit tests start without the outbox: the compose and re-edit
// tests install the fakes they need, and the tests here the real hooks.
class NoOutboxHooks : public ::testing::Environment {
 public:
  void SetUp() override { g_outbox_hooks = OutboxHooks{}; }
};
[[maybe_unused]] ::testing::Environment* const kNoOutboxHooks =
    ::testing::AddGlobalTestEnvironment(new NoOutboxHooks);

int post_hook(const std::string& path, int signature) {
  return post_draft_to_outbox(path.c_str(), signature);
}

const std::string kSeparator = "$$$Korvan$$$ Mon,  5 Jan  9 10:00:00\r\n";
const std::string kMarker = "--text follows--";

std::string crlf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::vector<MessageIndexRecord> records_of(const std::string& index) {
  std::vector<MessageIndexRecord> records;
  for (size_t at = 0; at + store::kIndexRecordSize <= index.size(); at += store::kIndexRecordSize) {
    records.push_back(
        store::decode_index_record(reinterpret_cast<const uint8_t*>(index.data() + at)));
  }
  return records;
}

// Bytes with every CR LF counted as one byte.
size_t with_lf_ends(const std::string& text) {
  size_t n = text.size();
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) {
    --n;
  }
  return n;
}

// Lines of a data file that a reader takes for separators.
int separator_count(const std::string& data) {
  int n = 0;
  size_t at = 0;
  while (at < data.size()) {
    if (data.compare(at, 12, "$$$Korvan$$$") == 0) ++n;
    const size_t end = data.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return n;
}

class Posting : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.write(
        "rc/string.rc",
        testing::ascii_string_rc(
            {{43, "%s %s"}, {70, "no %s line"}, {127, "no address %s"}, {154, "cannot run %s"}}));
    ASSERT_EQ(load_message_table(), 1);
    set_default_settings(g_settings);
    g_settings.tab_width = 8;
    // One-key answers without Enter.
    g_settings.option_word1 &= uint16_t(~(1u << kHoldKeyMode));
    dos::set_local_clock_for_test([] {
      dos::LocalTime t;
      t.year = 2009, t.month = 1, t.day = 5, t.wday = 1, t.hour = 10;
      return t;
    });
    saved_path_ = dos::get_env("PATH").value_or("/usr/bin:/bin");
    setenv("PATH", (home_.dir() + "/bin:/usr/bin:/bin").c_str(), 1);
    g_outbox_hooks = OutboxHooks{post_hook, outbox_menu};
    home_.console.take_output();
  }
  void TearDown() override {
    dos::fault::disarm();
    dos::set_local_clock_for_test({});
    setenv("PATH", saved_path_.c_str(), 1);
    g_outbox_hooks = OutboxHooks{};
    g_no_network_mode = 0;
  }

  std::string path(const std::string& relative) const { return home_.dir() + "/" + relative; }
  void script(const std::string& name, const std::string& body) {
    home_.write("bin/" + name, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path("bin/" + name), std::filesystem::perms(0755));
  }
  void set_option2(Option2Bit bit, bool on) {
    g_settings.option_word2 = uint16_t(on ? g_settings.option_word2 | (1u << bit)
                                          : g_settings.option_word2 & ~(1u << bit));
  }
  // Posts a draft of these bytes, written to a file of the test's own.
  int post(const std::string& draft, int signature = 0) {
    home_.write("test.draft", draft);
    return post_draft_to_outbox(path("test.draft").c_str(), signature);
  }
  std::string outbox() const { return home_.read("mailbox/outbox"); }
  std::vector<MessageIndexRecord> outbox_records() const {
    return records_of(home_.read("mailbox/outbox.idx"));
  }
  std::string statuses(const std::string& folder) const {
    std::string s;
    for (const MessageIndexRecord& r : records_of(home_.read("mailbox/" + folder + ".idx"))) {
      s += char(r.status);
    }
    return s;
  }
  // The work files a posting leaves behind (there should be none).
  std::vector<std::string> work_files() const {
    std::vector<std::string> files = dos::find_files(home_.dir(), "header.*");
    for (const std::string& f : dos::find_files(home_.dir(), "body.*")) files.push_back(f);
    for (const std::string& f : dos::find_files(home_.dir(), "copymail.*")) files.push_back(f);
    return files;
  }
  // A queued message whose subject and body tell it apart.
  void queue(const std::string& tag) {
    ASSERT_EQ(post(crlf({"To: " + tag + "@example.jp", "Subject: " + tag, kMarker, "", tag})), 1);
  }

  TempHome home_;
  std::string saved_path_;
};

TEST_F(Posting, QueuesTheDraftWithItsRewrittenHeaderAndItsRecord) {
  // The Subject: is the last header line; the draft's last line has no line end.
  const std::string draft =
      crlf({"From: taro@example.jp", "To: Hanako Yamada <hanako@example.jp>,", "  jiro@example.jp",
            "Cc: ", "bcc: boss@example.jp",
            "X-Attachments: ", "Subject: =?ISO-2022-JP?B?GyRCJUYlOSVIGyhK?=", kMarker, "", "Hello,",
            "$$$Korvan$$$ is no separator", "\tindented"}) +
      "last";
  ASSERT_EQ(post(draft), 1);

  const std::string header =
      kSeparator + crlf({"From: taro@example.jp",
                         "To: Hanako Yamada <hanako@example.jp>, "
                         "jiro@example.jp",
                         "Cc: ", "Bcc: boss@example.jp",
                         "X-Attachments: ", "Subject: =?ISO-2022-JP?B?GyRCJUYlOSVIGyhK?="});
  const std::string rest =
      crlf({kMarker, "", "Hello,", " $$$Korvan$$$ is no separator", "        indented", "last"});
  EXPECT_EQ(outbox(), header + rest);
  EXPECT_EQ(separator_count(outbox()), 1);

  const std::vector<MessageIndexRecord> records = outbox_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].status, '+');
  EXPECT_STREQ(records[0].date, " 5 Jan 10:00");
  EXPECT_STREQ(records[0].name, "Hanako Yamada");
  EXPECT_STREQ(records[0].subject, "\x83\x65\x83\x58\x83\x67");  // テスト
  EXPECT_EQ(records[0].reserved, 0);
  // The header as the work file held it (CR LF as two bytes), the rest with
  // one byte for each line end, the added one included.
  EXPECT_EQ(records[0].size, header.size() + with_lf_ends(rest));
  EXPECT_TRUE(work_files().empty());
}

TEST_F(Posting, IndexNameAndSubjectComeFromTheDraftHeader) {
  const std::string jp35 = std::string(34, 'a') + "\x82\xa0";  // the kana would be bytes 35-36
  struct Case {
    std::vector<std::string> header;
    const char* name;
    std::string subject;
  } cases[] = {
      // The last To: line names the message, by its first item.
      {{"To: first@example.jp", "TO: \"Second Person\" <second@example.jp>, third@example.jp",
        "Subject: plain"},
       "Second Person",
       "plain"},
      // Encoded words on continuation lines join; a Shift_JIS subject stays.
      {{"Subject: =?ISO-2022-JP?B?GyRCJUYlOSVIGyhK?=", " =?ISO-2022-JP?B?GyRCJUYlOSVIGyhK?=",
        "To: a@example.jp"},
       "a@example.jp",
       "\x83\x65\x83\x58\x83\x67\x83\x65\x83\x58\x83\x67"},
      {{"Subject: \x89\xef\x8b\x63\x82\xcc\x8c\x8f"}, "", "\x89\xef\x8b\x63\x82\xcc\x8c\x8f"},
      // 35 bytes at most, and a double-byte character is never split.
      {{"To: <x@example.jp>", "Subject: " + jp35}, "x@example.jp", std::string(34, 'a')},
      {{"Cc: c@example.jp"}, "", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::vector<std::string> lines = c.header;
    lines.insert(lines.end(), {kMarker, "", "body"});
    ASSERT_EQ(post(crlf(lines)), 1) << c.name;
    const std::vector<MessageIndexRecord> records = outbox_records();
    ASSERT_EQ(records.size(), size_t(++n));
    EXPECT_STREQ(records.back().name, c.name);
    EXPECT_EQ(std::string(records.back().subject), c.subject) << c.name;
  }
  EXPECT_EQ(separator_count(outbox()), n);
}

TEST_F(Posting, NoLineTakesTheFormOfASeparator) {
  // A header line, a body line and the piece a wrap cut starts with.
  g_settings.wrap_column = 20;
  ASSERT_EQ(post(crlf({"To: a@example.jp", "$$$Korvan$$$ header", kMarker, "", "$$$Korvan$$$ body",
                       std::string(20, 'x') + "$$$Korvan$$$ tail"})),
            1);
  const std::string data = outbox();
  EXPECT_EQ(separator_count(data), 1);
  EXPECT_NE(data.find("\r\n $$$Korvan$$$ header\r\n"), std::string::npos);
  EXPECT_NE(data.find("\r\n $$$Korvan$$$ body\r\n"), std::string::npos);
  EXPECT_NE(data.find(std::string(20, 'x') + "\r\n $$$Korvan$$$ tail\r\n"), std::string::npos)
      << data;
  // A carbon copy posted again keeps one blank, never two.
  ASSERT_EQ(extract_messages("outbox", 1, 1, path("copy"), 0), 1);
  ASSERT_EQ(post_draft_to_outbox(path("copy").c_str(), 0), 1);
  const std::string again = outbox().substr(data.size());
  EXPECT_NE(again.find("\r\n $$$Korvan$$$ body\r\n"), std::string::npos);
  EXPECT_EQ(again.find("  $$$Korvan$$$"), std::string::npos);
}

TEST_F(Posting, SignaturesAreAppendedAsTheyStand) {
  home_.write("rc/signatur.rc",
              "*signature* work\r\n-- \r\nTaro\r\n$$$Korvan$$$ signs\r\n"
              "*SIGNATURE home\r\nTaro at home");
  struct Case {
    int number;
    std::string tail;
  } cases[] = {
      {1, crlf({"body", "-- ", "Taro", " $$$Korvan$$$ signs"})},
      {2, crlf({"body", "Taro at home"})},
      {3, crlf({"body"})},
      {0, crlf({"body"})},
  };
  for (const Case& c : cases) {
    const size_t before = outbox().size();
    ASSERT_EQ(post(crlf({"To: a@example.jp", "Subject: sig", kMarker, "body"}), c.number), 1);
    const std::string message = outbox().substr(before);
    const std::string tail = message.substr(message.find(kMarker) + kMarker.size() + 2);
    EXPECT_EQ(tail, c.tail) << c.number;
    const size_t header = message.size() - tail.size() - kMarker.size() - 2;
    EXPECT_EQ(outbox_records().back().size, header + kMarker.size() + 1 + with_lf_ends(tail));
  }
}

TEST_F(Posting, BodyFilterOutputIsLaidOutAndEscaped) {
  // The filter logs its input and writes a separator-like line, a TAB and
  // no final line end.
  script("filter",
         "cp \"$1\" \"$(dirname \"$0\")/filter.in\"\n"
         "printf 'FILTERED\\n$$$Korvan$$$ filter\\nx\\ty' > \"$2\"\n");
  std::snprintf(g_settings.body_filter_command, sizeof g_settings.body_filter_command, "%s",
                path("bin/filter").c_str());
  ASSERT_EQ(post(crlf({"To: a@example.jp", kMarker, "", "\tdraft"}) + "end"), 1);
  // The filter got the draft's body unchanged (and its last line ended).
  EXPECT_EQ(home_.read("bin/filter.in"), crlf({"", "\tdraft", "end"}));
  const std::string data = outbox();
  const std::string tail = data.substr(data.find(kMarker) + kMarker.size() + 2);
  EXPECT_EQ(tail, crlf({"FILTERED", " $$$Korvan$$$ filter", "x       y"}));
  EXPECT_TRUE(work_files().empty());
}

TEST_F(Posting, EncoderRewritesTheHeaderWorkFile) {
  script("vantel",
         "echo \"$1\" > \"$(dirname \"$0\")/vantel.log\"\n"
         "LC_ALL=C sed 's/^Subject: .*/Subject: =?ISO-2022-JP?B?ENCODED?=\\r/' \"$1\" > \"$1.x\"\n"
         "mv \"$1.x\" \"$1\"\n"
         "printf 'Mime-Version: 1.0\\r\\n' >> \"$1\"\n");
  set_option2(kEncodeHeaders, true);
  ASSERT_EQ(post(crlf({"To: a@example.jp", "Subject: \x89\xef\x8b\x63", kMarker, "", "body"})), 1);
  EXPECT_EQ(home_.read("bin/vantel.log").rfind(path("header."), 0), 0u);
  const std::string header =
      kSeparator +
      crlf({"To: a@example.jp", "Subject: =?ISO-2022-JP?B?ENCODED?=", "Mime-Version: 1.0"});
  EXPECT_EQ(outbox(), header + crlf({kMarker, "", "body"}));
  const MessageIndexRecord record = outbox_records().at(0);
  // The index keeps the subject as the draft wrote it.
  EXPECT_STREQ(record.subject, "\x89\xef\x8b\x63");
  EXPECT_EQ(record.size, header.size() + kMarker.size() + 1 + 1 + 5);
  EXPECT_TRUE(work_files().empty());
}

// Each way a posting fails leaves the outbox byte for byte as it was, and
// says why.
TEST_F(Posting, FailuresLeaveTheOutboxAsItWas) {
  queue("first");
  const std::string data = outbox();
  const std::string index = home_.read("mailbox/outbox.idx");
  const std::string draft = crlf({"To: a@example.jp", "Subject: s", kMarker, "", "body"});
  script("failing-filter", "cp \"$1\" \"$2\"\nexit 3\n");
  script("empty-dir/vantel", "exit 0\n");
  struct Case {
    const char* name;
    std::string draft;
    const char* filter;
    bool encode;
    std::string shown;
  } cases[] = {
      {"no marker", crlf({"To: a@example.jp", "Subject: s", "body"}), "", false,
       "no --text follows-- line"},
      {"filter fails", draft, "bin/failing-filter", false, "cannot run "},
      {"no filter", draft, "bin/no-such-filter", false, "cannot run "},
      {"no encoder", draft, "", true, "cannot run vantel "},
  };
  for (const Case& c : cases) {
    g_settings.body_filter_command[0] = '\0';
    if (c.filter[0] != '\0') {
      std::snprintf(g_settings.body_filter_command, sizeof g_settings.body_filter_command, "%s",
                    path(c.filter).c_str());
    }
    set_option2(kEncodeHeaders, c.encode);
    // The encoder is looked for on PATH only in absolute directories: one
    // relative to the current directory does not count.
    if (c.encode) setenv("PATH", "bin/empty-dir:/usr/bin:/bin", 1);
    const std::string cwd = dos::current_directory();
    ASSERT_TRUE(dos::change_directory(home_.dir()));
    home_.console.take_output();
    EXPECT_EQ(post(c.draft), 0) << c.name;
    ASSERT_TRUE(dos::change_directory(cwd));
    EXPECT_NE(home_.console.take_output().find(c.shown), std::string::npos) << c.name;
    EXPECT_EQ(outbox(), data) << c.name;
    EXPECT_EQ(home_.read("mailbox/outbox.idx"), index) << c.name;
    EXPECT_TRUE(work_files().empty()) << c.name;
  }
}

// A failure at every step that changes a file (a write, a flush, a close,
// a create...), once and with the disk staying full, leaves the outbox as
// it was; when the posting says it queued the draft, the outbox holds it
// whole.
TEST_F(Posting, FaultAtAnyStepLeavesTheOutboxAsItWasOrHoldsTheMessage) {
  home_.write("rc/signatur.rc", "*signature\r\n-- \r\nTaro\r\n");
  script("filter", "cp \"$1\" \"$2\"\n");
  script("vantel", "printf 'Mime-Version: 1.0\\r\\n' >> \"$1\"\n");
  const std::string draft = crlf({"To: a@example.jp", "Cc: b@example.jp", "Subject: s", kMarker, "",
                                  "body line 1", "body line 2"});
  for (bool with_children : {false, true}) {
    SCOPED_TRACE(with_children ? "filter and encoder" : "plain");
    g_settings.body_filter_command[0] = '\0';
    if (with_children) {
      std::snprintf(g_settings.body_filter_command, sizeof g_settings.body_filter_command, "%s",
                    path("bin/filter").c_str());
    }
    set_option2(kEncodeHeaders, with_children);
    // The outbox: empty for one pass (its files do not exist), one message
    // for the other.
    std::filesystem::remove(path("mailbox/outbox"));
    std::filesystem::remove(path("mailbox/outbox.idx"));
    if (!with_children) queue("first");
    const std::string data = outbox();
    const std::string index = home_.read("mailbox/outbox.idx");
    const bool existed = dos::name_exists(path("mailbox/outbox"));

    ASSERT_EQ(post(draft, 1), 1);
    const std::string good_data = outbox();
    const std::string good_index = home_.read("mailbox/outbox.idx");
    auto restore = [&] {
      if (existed) {
        home_.write("mailbox/outbox", data);
        home_.write("mailbox/outbox.idx", index);
      } else {
        std::filesystem::remove(path("mailbox/outbox"));
        std::filesystem::remove(path("mailbox/outbox.idx"));
      }
    };
    restore();

    for (bool sticky : {false, true}) {
      int failures = 0;
      for (uint64_t n = 1;; ++n) {
        home_.write("test.draft", draft);
        if (sticky) {
          dos::fault::arm_sticky(n);
        } else {
          dos::fault::arm(n, dos::fault::Action::kFail);
        }
        const int result = post_draft_to_outbox(path("test.draft").c_str(), 1);
        const bool reached = dos::fault::steps() >= n;
        dos::fault::disarm();
        if (result == 1) {
          EXPECT_EQ(outbox(), good_data) << "step " << n;
          EXPECT_EQ(home_.read("mailbox/outbox.idx"), good_index) << "step " << n;
          restore();
        } else {
          ++failures;
          EXPECT_TRUE(reached) << "step " << n;
          EXPECT_EQ(outbox(), data) << "step " << n;
          EXPECT_EQ(home_.read("mailbox/outbox.idx"), index) << "step " << n;
          EXPECT_EQ(dos::name_exists(path("mailbox/outbox")), existed) << "step " << n;
          // A full disk still lets the work files go.
          if (sticky) {
            EXPECT_TRUE(work_files().empty()) << "step " << n;
          }
          const std::string shown = home_.console.take_output();
          EXPECT_TRUE(shown.find("File Error") != std::string::npos ||
                      shown.find("no address") != std::string::npos)
              << "step " << n << ": " << shown;
        }
        // A failed removal may leave a work file; the next run starts clean.
        for (const std::string& f : work_files()) dos::remove_file(path(f));
        if (!reached) break;
        ASSERT_LT(n, 200u);
      }
      EXPECT_GT(failures, 10);
    }
  }
}

class OutboxMenu : public Posting {
 protected:
  void SetUp() override {
    Posting::SetUp();
    queue("one");
    queue("two");
    queue("three");
    home_.console.take_output();
  }
  std::vector<std::string> subjects(const std::string& folder) const {
    std::vector<std::string> s;
    for (const MessageIndexRecord& r : records_of(home_.read("mailbox/" + folder + ".idx"))) {
      s.push_back(r.subject);
    }
    return s;
  }
  int menu(const std::string& keys, char mode = 'n') {
    home_.console.type(keys);
    return outbox_menu(mode);
  }
};

TEST_F(OutboxMenu, AnEmptyOutboxAsksForANewMessageUnlessSomethingWasDone) {
  std::filesystem::remove(path("mailbox/outbox"));
  std::filesystem::remove(path("mailbox/outbox.idx"));
  EXPECT_EQ(menu(""), 1);
  EXPECT_EQ(menu("", 'r'), 1);
  // Trashing the only message empties the outbox: the screen then ends.
  queue("only");
  EXPECT_EQ(menu("1\rty"), 0);
  EXPECT_EQ(subjects("trash"), std::vector<std::string>{"only"});
}

TEST_F(OutboxMenu, ListKeysByMode) {
  EXPECT_EQ(menu("\x1b"), 0);
  EXPECT_EQ(menu("n"), 1);
  std::string shown = home_.console.take_output();
  EXPECT_NE(shown.find("m6"), std::string::npos);
  EXPECT_NE(shown.find("three"), std::string::npos);
  // After answering, n is no key of the list.
  EXPECT_EQ(menu("n\x1b", 'r'), 0);
  shown = home_.console.take_output();
  EXPECT_NE(shown.find("m7"), std::string::npos);
  EXPECT_EQ(shown.find("m6"), std::string::npos);
}

TEST_F(OutboxMenu, TrashAfterTheQuestion) {
  EXPECT_EQ(menu("2-3\rtn\x1b"), 0);
  EXPECT_NE(home_.console.take_output().find("m37 2-3\r\nm8\r\nt\r\nm85"), std::string::npos);
  EXPECT_EQ(subjects("outbox"), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(menu("2\rty\x1b"), 0);
  EXPECT_EQ(subjects("outbox"), (std::vector<std::string>{"one", "three"}));
  EXPECT_EQ(subjects("trash"), std::vector<std::string>{"two"});
}

TEST_F(OutboxMenu, SendAllThatSendsNothingOffersTheWholeOutbox) {
  g_no_network_mode = 1;
  EXPECT_EQ(menu("s\x1b\x1b"), 0);
  EXPECT_NE(home_.console.take_output().find("m37 1-3"), std::string::npos);
  EXPECT_EQ(statuses("outbox"), "+++");
  // So does the range key s.
  EXPECT_EQ(menu("2\rs\x1b"), 0);
  EXPECT_EQ(statuses("outbox"), "+++");
}

TEST_F(OutboxMenu, ReeditQueuesTheEditedTextAtTheEnd) {
  script("edit", "sed -i 's/^two/two edited/' \"$1\"\n");
  std::snprintf(g_settings.editor_command, sizeof g_settings.editor_command, "%s",
                path("bin/edit").c_str());
  EXPECT_EQ(menu("2\re\x1b"), 0);
  EXPECT_EQ(subjects("outbox"), (std::vector<std::string>{"one", "three", "two"}));
  EXPECT_EQ(statuses("outbox"), "+++");
  EXPECT_NE(outbox().find("\r\ntwo edited\r\n"), std::string::npos);
  EXPECT_EQ(subjects("trash"), std::vector<std::string>{"two"});
  EXPECT_TRUE(dos::find_files(home_.dir(), "draft.*").empty());
}

TEST_F(OutboxMenu, SentMessagesAreMarkedAndFiled) {
  queue("four");
  queue("five");
  // Two of five were sent: they are marked and leave the outbox.
  g_settings.option_word1 &= uint16_t(~(1u << kKeepSentCopy));
  EXPECT_EQ(file_sent_outbox_messages(1, 2), 1);
  EXPECT_EQ(subjects("outbox"), (std::vector<std::string>{"three", "four", "five"}));
  EXPECT_EQ(subjects("trash"), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(statuses("trash"), "SS");
  g_settings.option_word1 |= uint16_t(1u << kKeepSentCopy);
  EXPECT_EQ(file_sent_outbox_messages(2, 1), 1);
  EXPECT_EQ(subjects("outbox"), (std::vector<std::string>{"three", "five"}));
  EXPECT_EQ(subjects("ccopy"), std::vector<std::string>{"four"});
  EXPECT_EQ(statuses("ccopy"), "S");
}

TEST_F(OutboxMenu, CarbonCopiesAreQueuedAgain) {
  g_settings.option_word1 |= uint16_t(1u << kKeepSentCopy);
  ASSERT_EQ(file_sent_outbox_messages(1, 3), 1);
  ASSERT_EQ(requeue_messages("ccopy", 2, 3), 2);
  EXPECT_EQ(subjects("outbox"), (std::vector<std::string>{"two", "three"}));
  EXPECT_EQ(statuses("outbox"), "++");
  EXPECT_EQ(statuses("ccopy"), "SSS");
  EXPECT_EQ(separator_count(outbox()), 2);
  EXPECT_TRUE(work_files().empty());

  // A copy that cannot be posted ends the range; nothing of it is queued,
  // and the count tells what was, so a second try does not queue it twice.
  std::string ccopy = home_.read("mailbox/ccopy");
  const size_t marker = ccopy.find(kMarker, ccopy.find(kMarker) + 1);
  ccopy.replace(marker, kMarker.size(), "X-Was: marker");
  home_.write("mailbox/ccopy", ccopy);
  EXPECT_EQ(requeue_messages("ccopy", 1, 3), 1);
  EXPECT_EQ(subjects("outbox"), (std::vector<std::string>{"two", "three", "one"}));
  EXPECT_TRUE(work_files().empty());
}

TEST_F(OutboxMenu, ComposingPostsAndShowsTheOutbox) {
  script("edit", "printf 'Hello\\r\\n' >> \"$1\"\n");
  std::snprintf(g_settings.editor_command, sizeof g_settings.editor_command, "%s",
                path("bin/edit").c_str());
  g_settings.option_word1 &= uint16_t(~(1u << kChooseSignature));
  // The outbox screen first (n: a new message), then To: and Subject:,
  // then the outbox screen again, left with ESC.
  home_.console.type("nhanako@example.jp\rmeeting\r\x1b");
  compose_messages('n');
  EXPECT_EQ(subjects("outbox"), (std::vector<std::string>{"one", "two", "three", "meeting"}));
  EXPECT_EQ(statuses("outbox"), "++++");
  EXPECT_STREQ(outbox_records().back().name, "hanako@example.jp");
  EXPECT_NE(outbox().find(kMarker + "\r\n\r\nHello\r\n"), std::string::npos);
  EXPECT_TRUE(dos::find_files(home_.dir(), "draft.*").empty());
}

}  // namespace
}  // namespace korvan
