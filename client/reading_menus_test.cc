/*
 * Runs the reading menus from keystroke to disk. A test writes a folder of messages, queues keys
 * on the test console, calls a menu function, then compares the logs of the viewer or print
 * script, the status letters in the folder index and the console text with what it expects. Keys
 * are queued before the call that reads them. Taking the console output or the log also clears it,
 * so a later check in the same test sees just what came after. AddSenders adds an address book to
 * the same home.
 */
#include "client/reading_menus.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/address_book.h"
#include "client/folder_ops.h"
#include "client/home_paths.h"
#include "client/message_list.h"
#include "client/message_table.h"
#include "client/reading_menus_test_fixture.h"
#include "client/run_flags.h"
#include "client/settings.h"
#include "client/store/records.h"
#include "client/string_rc.h"
#include "client/test_support.h"
#include "platform/dos/fault.h"

namespace korvan {
namespace {

namespace fs = std::filesystem;
using testing::set_field;

class ReadingMenus : public testing::ReadingHome {};

TEST_F(ReadingMenus, ReadingARangeShowsEachMessageAndMarksItReadAfterItsViewer) {
  write_folder("inbox", plain(6));
  std::string expected;
  // One block per message, each with its own mode line and end mark, shows that the viewer ran
  // three times and not once on the joined range. Mode 600 keeps the temporary file to its owner.
  for (int i = 3; i <= 5; ++i) expected += "<600>\n" + extracted("inbox", i, i, 0) + "<end>\n";

  read_messages("inbox", 3, 5);
  EXPECT_EQ(log(), expected);
  // '*' is unread and '-' is read: messages 3 to 5 change, while 1, 2 and 6 keep their letters.
  EXPECT_EQ(statuses("inbox"), "**---*");
  EXPECT_TRUE(tmp_is_empty());

  // The index as each viewer saw it: the message on view still unread, the
  // ones before it already read.
  const std::string snapshots = home_.read("log.idx");
  ASSERT_EQ(snapshots.size(), size_t{3} * 6 * store::kIndexRecordSize);
  for (int k = 0; k < 3; ++k) {
    std::string s;
    // The status letter is the first byte of an index record. Run k = 1, message r = 2 is record 1
    // * 6 + 2 = 8, which must hold '-', because message 3 was marked before the viewer of message
    // 4 started.
    for (int r = 0; r < 6; ++r) s += snapshots[(k * 6 + r) * store::kIndexRecordSize];
    EXPECT_EQ(s, std::vector<std::string>({"******", "**-***", "**--**"})[k]) << k;
  }
}

TEST_F(ReadingMenus, ReadingStopsWhenTheViewerCannotStart) {
  write_folder("inbox", plain(3));
  set_field(g_settings.viewer_command, "no-such-viewer");
  read_messages("inbox", 1, 3);
  const std::string out = home_.console.take_output();
  // Equal first and last positions mean a single error, so messages 2 and 3 are not tried. With no
  // error at all both would be npos and still match; the next check rules that out.
  EXPECT_EQ(out.find("cannot run <no-such-viewer"), out.rfind("cannot run <")) << out;
  EXPECT_NE(out.find("cannot run <no-such-viewer " + tmp_ + "viewmsg.000>"), std::string::npos)
      << out;
  // What was not shown stays unread, yet its temporary file is removed.
  EXPECT_EQ(statuses("inbox"), "***");
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ReadingMenus, PrintCommandTakesThePathAtPercentSOrAfterABlank) {
  struct Case {
    std::string command;
    std::string words;  // with @ for the path
  };
  // The three ways to place the path: at %s with words on both sides, as an added last word when
  // there is no %s, and beside %%, which comes out as one percent sign.
  const std::vector<Case> cases = {
      {"lpr -P lp1 %s -o x", "-P\nlp1\n@\n-o\nx\n"},
      {"lpr -#2", "-#2\n@\n"},
      {"lpr 100%% %s", "100%\n@\n"},
  };
  for (const Case& c : cases) {
    // The round before left messages 2 and 3 marked read, so the folder is written afresh to make
    // "*--*" prove this round's work.
    write_folder("inbox", plain(4));
    set_field(g_settings.print_command, c.command.c_str());
    const std::string expected = extracted("inbox", 2, 3, 0);
    print_messages("inbox", 2, 3);
    std::string words = c.words;
    words.replace(words.find('@'), 1, tmp_ + "print.000");
    // The script logs its words first and then the file it was given, so this covers both the
    // command line and the printed text.
    EXPECT_EQ(log(), words + expected) << c.command;
    EXPECT_EQ(statuses("inbox"), "*--*");
    EXPECT_TRUE(tmp_is_empty());
  }
}

TEST_F(ReadingMenus, SavingRefusesWhatIsNoRegularFile) {
  write_folder("inbox", plain(3));
  const std::string out_dir = home_.dir() + "/out/";
  fs::create_directories(out_dir + "adir");
  // Opening a FIFO for writing waits until someone reads it, so the refusal has to come before
  // such an open or the test would hang.
  ASSERT_EQ(mkfifo((out_dir + "fifo").c_str(), 0600), 0);
  // The target's directory does not exist. The link itself is there all the same, so a check that
  // follows links would take the name for a new file.
  fs::create_symlink(out_dir + "nowhere/file", out_dir + "dangling");
  set_field(g_settings.default_directory, out_dir);
  for (const std::string name : {"adir", "fifo", "dangling"}) {
    // Just the name is typed, because the question already holds the default directory.
    home_.console.type(name + "\r");
    save_messages_to_file("inbox", 1, 2);
    EXPECT_NE(home_.console.take_output().find("m72\r\n"), std::string::npos) << name;
    EXPECT_EQ(statuses("inbox"), "***") << name;
  }
  EXPECT_TRUE(fs::is_empty(out_dir + "adir"));
  // Nothing may be created through the dangling link, not even the directory.
  EXPECT_FALSE(fs::exists(out_dir + "nowhere"));
}

TEST_F(ReadingMenus, SavingAppendsAndMarksReadOnlyWhenWritten) {
  write_folder("inbox", plain(4));
  const std::string out_dir = home_.dir() + "/out/";
  fs::create_directories(out_dir);
  set_field(g_settings.default_directory, out_dir);
  const std::string range = extracted("inbox", 2, 3, 0);

  // An empty answer is asked again; a new file is created.
  home_.console.type(std::string(out_dir.size(), '\b') + "\rsaved.txt\r");
  save_messages_to_file("inbox", 2, 3);
  EXPECT_EQ(home_.read("out/saved.txt"), range);
  EXPECT_EQ(statuses("inbox"), "*--*");

  // An existing file: 'n' leaves it, 'y' appends.
  write_folder("inbox", plain(4));
  home_.console.type("saved.txt\rn\r");
  save_messages_to_file("inbox", 2, 3);
  EXPECT_NE(home_.console.take_output().find("exists " + out_dir + "saved.txt "),
            std::string::npos);
  EXPECT_EQ(home_.read("out/saved.txt"), range);
  EXPECT_EQ(statuses("inbox"), "****");
  home_.console.type("saved.txt\ry\r");
  save_messages_to_file("inbox", 2, 3);
  // The second save adds a whole copy of the range behind the first and leaves the old text alone.
  EXPECT_EQ(home_.read("out/saved.txt"), range + range);
  EXPECT_EQ(statuses("inbox"), "*--*");

  // A failed append marks nothing; ESC gives up.
  write_folder("inbox", plain(4));
  // The directory part is missing, so the append fails. One answer is queued, so the call has to
  // return after the error and not ask again.
  home_.console.type("no/such/dir\r");
  save_messages_to_file("inbox", 1, 4);
  EXPECT_NE(home_.console.take_output().find("File Error: Can't append."), std::string::npos);
  home_.console.type("\x1b");
  save_messages_to_file("inbox", 1, 4);
  EXPECT_EQ(statuses("inbox"), "****");
}

TEST_F(ReadingMenus, CcopyMenuShowsWholeHeadersAndOffersNoAnswers) {
  write_folder("ccopy", plain(2, 'S'));
  write_folder("inbox", plain(2, '-'));
  g_settings.option_word1 |= 1u << kHideHeaderFields;
  // The menu shows whole headers although the hide option is on, and the option word must come out
  // of the call unchanged.
  const uint16_t before = g_settings.option_word1;

  // r, f, d and a are not keys here: the Enter after them reads. o keeps
  // the menu up.
  home_.console.type("r\ra\ro\r\x1b");
  message_action_menu("ccopy", "Sent", 1, 2);
  EXPECT_EQ(g_settings.option_word1, before);
  // Two reads of the range 1-2, one for each Enter after a letter that is no key. The last
  // argument 0 expects full headers in spite of the option. The copies have no To: line, unlike
  // those of the requeue test, where o leaves the menu.
  EXPECT_EQ(log(), "<600>\n" + extracted("ccopy", 1, 1, 0) + "<end>\n<600>\n" +
                       extracted("ccopy", 2, 2, 0) + "<end>\n<600>\n" +
                       extracted("ccopy", 1, 1, 0) + "<end>\n<600>\n" +
                       extracted("ccopy", 2, 2, 0) + "<end>\n");
  std::string out = home_.console.take_output();
  EXPECT_NE(out.find("[Sent 1-2]\r\nm10\r\nm33"), std::string::npos) << out;
  EXPECT_EQ(out.find("m9\r\n"), std::string::npos) << out;
  // The menu at the start, after each read and after o.
  size_t headings = 0;
  for (size_t at = out.find("[Sent 1-2]"); at != std::string::npos;
       at = out.find("[Sent 1-2]", at + 1)) {
    ++headings;
  }
  EXPECT_EQ(headings, 4u) << out;

  // Elsewhere the hide option holds.
  home_.console.type("\r\x1b");
  message_action_menu("inbox", "Inbox", 2, 2);
  const std::string shown = log();
  EXPECT_EQ(shown, "<600>\n" + extracted("inbox", 2, 2, 1) + "<end>\n");
  // The oracle uses the same extraction as the menu, so a hide switch that did nothing would pass
  // the comparison above. This looks for the hidden header itself.
  EXPECT_EQ(shown.find("Received:"), std::string::npos);
  EXPECT_NE(home_.console.take_output().find("[Inbox 2]\r\nm9\r\n"), std::string::npos);
}

TEST_F(ReadingMenus, RequeueInCcopyQueuesTheRangeAgainAndLeavesTheMenu) {
  std::vector<Msg> copies = plain(2, 'S');
  // These lines end the header of the stored copy and give the requeue a recipient.
  for (Msg& m : copies) m.extra_header = "To: hanako@example.jp\r\n--text follows--\r\n";
  write_folder("ccopy", copies);
  // No ESC follows: the menu has to leave by itself once both are queued.
  home_.console.type("o\r");
  message_action_menu("ccopy", "Sent", 1, 2);
  // The outbox gets one '+' entry per copy, and the copies stay in ccopy with their 'S'.
  EXPECT_EQ(statuses("outbox"), "++");
  EXPECT_EQ(statuses("ccopy"), "SS");
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ReadingMenus, ReadingAnInboxMessageWithAttachmentsOffersToDecodeThem) {
  g_settings.option_word1 |= 1u << kOfferAttachmentDecode;
  // The decoder logs the words it was given.
  home_.write("rc/decode.bat", "printf '%s|' \"$@\" > \"$LOG.decode\"\n");
  std::vector<Msg> msgs = plain(2);
  for (Msg& m : msgs) m.extra_header = "X-Attachments: -ab report.pdf\r\n";
  write_folder("inbox", msgs);

  // Message 1: y, the switches kept, the current directory. Message 2: n.
  home_.console.type("y\r\r\rn\r");
  read_messages("inbox", 1, 2);
  // The decoder gets the viewer's temporary file, so that file has to outlive the viewer until the
  // question is answered. "-ab" arrives without its dash, and the empty directory answer adds no
  // word.
  EXPECT_EQ(home_.read("log.decode"), tmp_ + "viewmsg.000|ab|");
  const std::string out = home_.console.take_output();
  EXPECT_NE(out.find("m98"), std::string::npos) << out;
  EXPECT_EQ(statuses("inbox"), "--");
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ReadingMenus, MoveLeavesTheMenuOnlyWhenDone) {
  write_folder("inbox", plain(3));
  // Plain assignment switches the other options of this word off, so no further question takes a
  // key from the queue.
  g_settings.option_word2 = 1u << kConfirmTrashUnread;
  // t with unread mail: 'n' keeps the menu up; m into a new folder moves.
  home_.console.type("t\rn\rm\rn\rWork\r");
  message_action_menu("inbox", "Inbox", 2, 3);
  EXPECT_EQ(statuses("inbox"), "*");
  EXPECT_EQ(statuses("mbox0000"), "**");
  // The refused move must not even create the trash folder.
  EXPECT_FALSE(fs::exists(home_.dir() + "/mailbox/trash"));
  std::string out = home_.console.take_output();
  EXPECT_NE(out.find("m85"), std::string::npos) << out;

  // t after 'y' moves to the trash and leaves.
  home_.console.type("t\ry\r");
  message_action_menu("mbox0000", "Work", 1, 1);
  EXPECT_EQ(statuses("trash"), "*");
  EXPECT_EQ(statuses("mbox0000"), "*");
}

TEST_F(ReadingMenus, InboxAndFolderMenusLoopOverTheList) {
  write_folder("inbox", plain(3));
  // List, select 2, read it, leave the action menu, leave the list.
  home_.console.type("2\r\r\x1b\x1b");
  inbox_menu();
  EXPECT_EQ(log(), "<600>\n" + extracted("inbox", 2, 2, 0) + "<end>\n");
  EXPECT_EQ(statuses("inbox"), "*-*");
  std::string out = home_.console.take_output();
  EXPECT_NE(out.find("[m38 2]\r\nm9"), std::string::npos) << out;

  // Data and index both go, which makes the inbox missing and not just empty. No key is queued:
  // the menu has to report and return by itself.
  fs::remove(home_.dir() + "/mailbox/inbox");
  fs::remove(home_.dir() + "/mailbox/inbox.idx");
  inbox_menu();
  EXPECT_EQ(home_.console.take_output(), "m77\r\n\r\n");

  // The empty trash goes back to the chooser; the ccopy list uses the
  // recipient heading.
  write_folder("ccopy", plain(1, 'S'));
  // t finds no trash and c opens ccopy; the two ESCs then end the list and the chooser.
  home_.console.type("t\rc\r\x1b\x1b");
  folder_menu();
  out = home_.console.take_output();
  EXPECT_NE(out.find("\r\nm77\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("m45\r\n"), std::string::npos) << out;
}

TEST_F(ReadingMenus, SearchHitMenu) {
  write_folder("inbox", plain(2));
  // Enter reads the hit and stays in the menu; TAB then returns to ask for the next hit.
  home_.console.type("\r\t");
  EXPECT_EQ(search_hit_menu("inbox", "Inbox", 2), command_code::kEmptyEnter);
  EXPECT_EQ(log(), "<600>\n" + extracted("inbox", 2, 2, 0) + "<end>\n");
  EXPECT_NE(home_.console.take_output().find("[Inbox 2]\r\nm11\r\nm33"), std::string::npos);
  home_.console.type("m\x1b");  // m is no key here
  EXPECT_EQ(search_hit_menu("inbox", "Inbox", 1), command_code::kEsc);
  EXPECT_EQ(statuses("inbox"), "*-");
}

// Adds an address book with one entry to the reading home. The base SetUp must run first, since it
// opens the home that the book is written into.
class AddSenders : public ReadingMenus {
 protected:
  void SetUp() override {
    ReadingMenus::SetUp();
    home_.write("rc/reserved.rc", "*address\r\nold@example.jp\r\n");
  }
};

TEST_F(AddSenders, AppendsAnAliasOrAnAddressBlockPerSender) {
  std::vector<Msg> msgs = {
      {"\"Yamada, Taro\" <taro@example.jp>"},
      {"hanako@example.jp"},
      {"Jiro"},  // continued below
      {"Saburo <saburo@example.jp>"},
  };
  msgs[2].extra_header = "";
  write_folder("inbox", msgs);
  // Message 3's From: continues on the next line.
  std::string data = home_.read("mailbox/inbox");
  // 12 is the length of "From: Jiro" with its CR LF. The line that starts with a blank continues
  // the header, so name and address must be joined from two lines.
  data.replace(data.find("From: Jiro\r\n"), 12, "From: Jiro\r\n <jiro@example.jp>\r\n");
  home_.write("mailbox/inbox", data);

  // Enter takes the offered name; erasing it gives an address block; ESC
  // at the fourth ends the walk.
  home_.console.type("\r" + std::string(17, '\b') + "\r\r\x1b");
  add_senders_to_address_book("inbox", 1, 4);
  // The comma of "Yamada, Taro" becomes a dot and the quotes go. The old entry stays in front, and
  // Saburo is missing because ESC adds nothing.
  EXPECT_EQ(home_.read("rc/reserved.rc"),
            "*address\r\nold@example.jp\r\n"
            "\r\n*alias Yamada. Taro\r\ntaro@example.jp\r\n\r\n"
            "\r\n*address\r\nhanako@example.jp\r\n\r\n"
            "\r\n*alias Jiro\r\njiro@example.jp\r\n\r\n");
  const std::string out = home_.console.take_output();
  // Each prompt shows the address it is for.
  EXPECT_NE(out.find("\r\ntaro@example.jp\r\nname: Yamada. Taro"), std::string::npos) << out;
  EXPECT_NE(out.find("\r\nsaburo@example.jp\r\nname: Saburo"), std::string::npos) << out;
  // The index follows the book: four entries.
  EXPECT_EQ(fs::file_size(home_.rc("reserved.db")), 4 * kAddressIndexRecordSize);
}

TEST_F(AddSenders, AMalformedAddressEndsTheWalkAndTheIndexIsStillRebuilt) {
  struct Case {
    std::string bad_from;
    std::string shown;  // the message the walk ends with
  };
  // An address starting with '*' would look like a block head such as *alias in the book. The
  // blank inside "*list evil" is dropped before it is shown. Without a closing '>' the whole value
  // is taken and refused, and "<>" leaves no address at all.
  const std::vector<Case> cases = {
      {"<*list evil>", "m156\r\n*listevil\r\n"},
      {"#comment@example.jp", "m156\r\n#comment@example.jp\r\n"},
      {"Nobody <nobody@example.jp", "m156\r\nNobody <nobody@example.jp\r\n"},
      {"\"just a name\" <>", "m68"},
  };
  for (const Case& c : cases) {
    home_.write("rc/reserved.rc", "*address\r\nold@example.jp\r\n\x1a");
    // With the old index gone, the size check at the end can pass only if this call wrote a new
    // one.
    fs::remove(home_.rc("reserved.db"));
    write_folder("inbox", {{"A <a@example.jp>"}, {c.bad_from}, {"C <c@example.jp>"}});
    // One Enter is enough: it accepts the name A, and the bad sender is refused before a name is
    // asked for.
    home_.console.type("\r");
    add_senders_to_address_book("inbox", 1, 3);
    // The stray 0x1A is gone, so the new block is seen by every reader.
    EXPECT_EQ(home_.read("rc/reserved.rc"),
              "*address\r\nold@example.jp\r\n\r\n*alias A\r\na@example.jp\r\n\r\n")
        << c.bad_from;
    const std::string out = home_.console.take_output();
    EXPECT_NE(out.find(c.shown), std::string::npos) << c.bad_from << "\n" << out;
    EXPECT_EQ(out.find("c@example.jp"), std::string::npos) << c.bad_from;
    // Two entries, the old one and A: the index also covers what was added before the walk broke
    // off.
    EXPECT_EQ(fs::file_size(home_.rc("reserved.db")), 2 * kAddressIndexRecordSize);
  }
}

TEST_F(AddSenders, NeedsAnExistingBook) {
  fs::remove(home_.rc("reserved.rc"));
  write_folder("inbox", plain(1));
  add_senders_to_address_book("inbox", 1, 1);
  EXPECT_NE(
      home_.console.take_output().find("File Error: Can't open. < " + home_.rc("reserved.rc")),
      std::string::npos);
  // A missing book is an error and is not created.
  EXPECT_FALSE(fs::exists(home_.rc("reserved.rc")));
}

TEST_F(ReadingMenus, EmptyTrashTruncatesTheIndexFirst) {
  // Missing or empty files are not touched.
  dos::fault::reset();
  empty_trash();
  home_.write("mailbox/trash", "");
  home_.write("mailbox/trash.idx", "");
  empty_trash();
  // No counted disk step took place, so files that are missing or already empty are not opened for
  // truncation.
  EXPECT_EQ(dos::fault::steps(), 0u);
  EXPECT_EQ(home_.console.take_output(), "");

  write_folder("trash", plain(2));
  const std::string data = home_.read("mailbox/trash");
  // Failing step 1 stops the index truncation; the data file must then be left alone, or the index
  // would point at text that is gone.
  dos::fault::arm(1, dos::fault::Action::kFail);
  empty_trash();
  EXPECT_EQ(home_.console.take_output(), "m87\r\n\r\n");
  EXPECT_EQ(home_.read("mailbox/trash"), data);  // nothing lost, still in step
  EXPECT_EQ(statuses("trash"), "**");

  // Failing step 2 leaves the index empty and the data whole. The messages no longer show, but no
  // entry refers to missing text.
  dos::fault::arm(2, dos::fault::Action::kFail);
  empty_trash();
  EXPECT_EQ(home_.console.take_output(), "m87\r\n\r\n");
  EXPECT_EQ(statuses("trash"), "");
  EXPECT_EQ(home_.read("mailbox/trash"), data);

  dos::fault::disarm();
  // This starts from the half-done state, an empty index beside a full data file, so the early
  // return may not rest on the index alone.
  empty_trash();
  EXPECT_EQ(home_.console.take_output(), "");
  EXPECT_EQ(fs::file_size(home_.dir() + "/mailbox/trash"), 0u);
  EXPECT_EQ(fs::file_size(home_.dir() + "/mailbox/trash.idx"), 0u);
}

}  // namespace
}  // namespace korvan
