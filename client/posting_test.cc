#include "client/posting.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "client/build_variant.h"
#include "client/compose.h"
#include "client/default_variant.h"
#include "client/folder_ops.h"
#include "client/message_table.h"
#include "client/posting_test_fixture.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/store/records.h"
#include "client/string_rc.h"
#include "client/test_support.h"
#include "platform/dos/env.h"
#include "platform/dos/fault.h"
#include "platform/dos/fs.h"

namespace korvan {
namespace {

// The core's unit tests start without the outbox (base_test_variant): the
// compose and re-edit tests install the fakes they need, and the tests here
// the real hooks.

const std::string kSeparator = "$$$Korvan$$$ Mon,  5 Jan  9 10:00:00\r\n";

// Bytes with every CR LF counted as one byte.
size_t with_lf_ends(const std::string& text) {
  size_t n = text.size();
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) {
    --n;
  }
  return n;
}

class Posting : public testing::PostingHome {};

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
      kSeparator +
      crlf({"From: taro@example.jp",
            // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one header line in two pieces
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

}  // namespace
}  // namespace korvan
