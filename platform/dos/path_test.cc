/*
 * Checks how Shift_JIS paths in DOS form are split, mapped to host directories and converted
 * between encodings. The path tests walk tables of inputs and expected results, so a new case is
 * one more row. Drive lookup reads environment variables that its test sets and clears itself.
 * Conversion depends on the process locale: one test uses the locale the process already has, the
 * other switches locale in a forked child so that the rest of the process is unaffected.
 */
#include "platform/dos/path.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/dos/test_dir.h"

namespace dos {
namespace {

// Shift_JIS bytes of a few characters and their UTF-8 forms.
constexpr char kHyouSjis[] = "\x95\x5c";  // a trail byte 0x5C
constexpr char kHyouUtf8[] = "\xe8\xa1\xa8";
constexpr char kNihongoSjis[] = "\x93\xfa\x96\x7b\x8c\xea";
constexpr char kNihongoUtf8[] = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";
constexpr char kKanaSjis[] = "\xb1";  // half-width katakana a: one byte
constexpr char kKanaUtf8[] = "\xef\xbd\xb1";

TEST(PathTest, SjisLeadBytes) {
  // An int counter, since an unsigned char would wrap from 255 to 0 and never reach 256.
  for (int c = 0; c < 256; ++c) {
    const bool lead = (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc);
    EXPECT_EQ(is_sjis_lead(static_cast<unsigned char>(c)), lead) << c;
  }
}

// Byte 0x5C is a backslash on its own but also a valid trail byte, so replacing bytes blindly
// would break characters. In the fourth case 95 5C 5C 78 must become 95 5C 2F 78: the first 5C
// belongs to 95, only the second separates.
TEST(PathTest, NormaliseLeavesTrailBytesAlone) {
  const std::string hyou = kHyouSjis;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\\b\\c", "a/b/c"},
      {"C:\\korvan\\", "C:/korvan/"},
      {"a/b", "a/b"},
      {hyou + "\\x", hyou + "/x"},
      {"\\" + hyou + hyou + "\\", "/" + hyou + hyou + "/"},
      {std::string(kKanaSjis) + "\\", std::string(kKanaSjis) + "/"},  // kana is no lead
      {"\x82\xa0\\", "\x82\xa0/"},
      {"a\x95", "a\x95"},  // a lead byte cut at the end stays
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalise_path(in), out) << in;
}

// The last byte alone does not decide: 95 5C ends in a character, 95 5C 5C in a separator. Which
// one it is depends on pairing the bytes from the front.
TEST(PathTest, EndsWithSeparator) {
  const std::string hyou = kHyouSjis;
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a/", true},        {"a\\", true},          {"a", false},        {"", false},
      {hyou, false},       {hyou + "\\", true},    {"x" + hyou, false}, {"\\" + hyou, false},
      {"\x82\xa0/", true}, {"\x82\x5c\x5c", true},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(ends_with_separator(in), expected) << in;
}

TEST(PathTest, DriveLetterOnlyAtTheStart) {
  const std::vector<std::pair<std::string, char>> cases = {
      {"c:\\x", 'C'}, {"Q:", 'Q'}, {"z:foo", 'Z'}, {"/home/a:b", 0}, {"1:", 0},
      {":", 0},       {"cd:", 0},  {"", 0},        {"c", 0},         {"\x95:", 0},
  };
  for (const auto& [in, letter] : cases) EXPECT_EQ(drive_letter(in), letter) << in;
}

// The value for Q ends in a slash and R is the root, so the rows show that joining neither doubles
// nor loses a slash: "Q:" gives /srv/dos/q and "R:x" gives /x. An unset variable (Z) and an empty
// one (E) both count as no drive.
TEST(PathTest, ResolveDriveThroughTheEnvironment) {
  setenv("KORVAN_DRIVE_Q", "/srv/dos/q/", 1);
  setenv("KORVAN_DRIVE_R", "/", 1);
  setenv("KORVAN_DRIVE_E", "", 1);
  unsetenv("KORVAN_DRIVE_Z");
  const struct {
    std::string in;
    Status status;
    std::string path;
  } cases[] = {
      {"Q:\\tmp_mbox.001", Status::kOk, "/srv/dos/q/tmp_mbox.001"},
      {"q:\\a\\b", Status::kOk, "/srv/dos/q/a/b"},
      {"Q:rel", Status::kOk, "/srv/dos/q/rel"},
      {"Q:", Status::kOk, "/srv/dos/q"},
      {"R:\\x", Status::kOk, "/x"},
      {"R:x", Status::kOk, "/x"},
      {"Z:\\x", Status::kNotFound, ""},
      {"E:\\x", Status::kNotFound, ""},
      {"mail\\box", Status::kOk, "mail/box"},
      {"/a:b\\c", Status::kOk, "/a:b/c"},
  };
  for (const auto& c : cases) {
    const HostPath r = resolve_drive(c.in);
    EXPECT_EQ(r.status, c.status) << c.in;
    EXPECT_EQ(r.path, c.path) << c.in;
  }
  unsetenv("KORVAN_DRIVE_Q");
  unsetenv("KORVAN_DRIVE_R");
  unsetenv("KORVAN_DRIVE_E");
}

// The test runs in the C locale, whose host side is UTF-8.
TEST(PathTest, HostConversionRoundTrip) {
  ASSERT_FALSE(host_is_sjis());
  const std::string sjis = std::string("mail/") + kNihongoSjis + "/" + kHyouSjis + kKanaSjis;
  const std::string utf8 = std::string("mail/") + kNihongoUtf8 + "/" + kHyouUtf8 + kKanaUtf8;
  EXPECT_EQ(to_host(sjis), utf8);
  EXPECT_EQ(from_host(utf8), sjis);
  EXPECT_EQ(to_host("plain/ascii\\x"), "plain/ascii\\x");
  EXPECT_EQ(from_host("plain/ascii"), "plain/ascii");
  EXPECT_EQ(from_host(to_host(sjis)), sjis);
  // Bytes with no conversion are kept as they are.
  EXPECT_EQ(to_host(std::string("a") + kNihongoSjis + "\x81"),
            std::string("a") + kNihongoUtf8 + "\x81");
  EXPECT_EQ(from_host("a\xff" + std::string(kNihongoUtf8)), "a\xff" + std::string(kNihongoSjis));
  EXPECT_EQ(from_host("\xe6\x97"), "\xe6\x97");  // a cut sequence

  // A HostName is the path itself while nothing would change, else the
  // conversion, wherever in the path a non-ASCII byte stands.
  const std::string plain = "mailbox/some/longer/path.idx";
  // Equal pointers, not just equal text, show that no copy was made.
  EXPECT_EQ(HostName(plain).c_str(), plain.c_str());
  EXPECT_STREQ(HostName(sjis).c_str(), utf8.c_str());
  // In 21 bytes these are the first byte, both sides of the first eight-byte boundary, the end of
  // the second group and the last byte, where a scan in wider steps could miss one.
  for (const size_t at : {0, 7, 8, 15, 20}) {
    std::string path(21, 'a');
    path[at] = kKanaSjis[0];
    EXPECT_NE(HostName(path).c_str(), path.c_str()) << at;
    EXPECT_STREQ(HostName(path).c_str(), to_host(path).c_str()) << at;
  }
}

// Builds a locale with localedef in a scratch directory and checks, in a
// child that switches to it, what the host side becomes. -1: no locale.
int in_locale(const testing::TempDir& dir, const char* charmap, bool (*check)()) {
  const std::string name = std::string("ja_JP.") + charmap;
  const std::string cmd =
      "localedef -c -f " + std::string(charmap) + " -i ja_JP " + (dir / name) + " >/dev/null 2>&1";
  // A localedef that fails is not noticed here: setlocale then returns null in the child, whose
  // exit code 2 becomes -1 below.
  if (system(cmd.c_str()) == -1) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("LOCPATH", dir.path().c_str(), 1);
    if (setlocale(LC_CTYPE, name.c_str()) == nullptr) _exit(2);
    // _exit skips the exit handlers and the buffered output inherited from the parent, which could
    // otherwise be printed twice.
    _exit(check() ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 1;
  return WEXITSTATUS(status) == 2 ? -1 : WEXITSTATUS(status);
}

TEST(PathTest, HostSideFollowsTheLocale) {
  testing::TempDir dir;
  const int sjis = in_locale(dir, "SHIFT_JIS", [] {
    const std::string text = std::string(kNihongoSjis) + kHyouSjis;
    return host_is_sjis() && to_host(text) == text && from_host(text) == text;
  });
  // Here the same characters have other bytes (93 FA becomes C6 FC), so a real conversion is
  // needed, unlike in the Shift_JIS child.
  const int euc = in_locale(dir, "EUC-JP", [] {
    return !host_is_sjis() && to_host(kNihongoSjis) == "\xc6\xfc\xcb\xdc\xb8\xec" &&
           from_host("\xc6\xfc\xcb\xdc\xb8\xec") == kNihongoSjis;
  });
  if (sjis < 0 || euc < 0) GTEST_SKIP() << "localedef cannot build the test locales";
  EXPECT_EQ(sjis, 0);
  EXPECT_EQ(euc, 0);
}

}  // namespace
}  // namespace dos
