#include "tools/vantel/header_rewrite.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "client/addresses.h"
#include "client/file_routines.h"
#include "client/message_ids.h"
#include "client/message_table.h"
#include "client/text_fields.h"
#include "platform/console/console.h"
#include "platform/dos/fs.h"
#include "platform/dos/path.h"
#include "tools/common/tool_console.h"
#include "tools/vantel/header_encoder.h"

namespace korvan::vantel {
namespace {

// The numbers under which the shared routines print their texts.

constexpr uint32_t kSpaceMargin = 512;
constexpr char kHeaderPrefix[] = "header";
constexpr char kFromName[] = "From:";
constexpr char kSubjectName[] = "Subject:";
constexpr char kMimeVersionName[] = "Mime-Version:";
constexpr char kContentTypeName[] = "Content-Type:";
// A continuation of the From: field keeps an indent of six blanks.
constexpr char kFromContinuation[] = "      ";

void remove_work_file(const std::string& work) {
  if (dos::name_exists(work)) dos::remove_file(work);
}

}  // namespace

void install_encoder_messages() {
  static const MessageTable table = [] {
    MessageTable t;
    size_t pos = 1;  // offset 0 stays the empty text of every other number
    auto put = [&](int n, std::string_view text) {
      t.offset[size_t(n)] = uint16_t(pos);
      std::copy(text.begin(), text.end(), t.text.begin() + std::ptrdiff_t(pos));
      pos += text.size();
      t.text[pos++] = '\0';
    };
    put(msg::kNoAddress, "Address not found.");
    put(msg::kBadAddress, "Invalid address description.");
    put(msg::kInvalidDrive, "Drive [%s] is invalid.");
    return t;
  }();
  g_messages = table;
}

void write_from_field(const std::string& gathered, dos::File& out) {
  if (has_8bit_bytes(gathered)) {
    // The walk skips line ends anyway; without them the value it shows on
    // a failure reads as it was written.
    std::string value(gathered.size(), '\0');
    char* p = value.data();
    for (const char c : gathered) {
      if (c != '\r' && c != '\n') *p++ = c;
    }
    value.resize(static_cast<size_t>(p - value.data()));
    std::vector<char> address(value.size() + 1);
    if (extract_mail_address(address.data(), value.c_str()) == 1) {
      if (!has_8bit_bytes(address.data())) {
        out.write("From: ");
        out.write(address.data());
        out.write("\r\n");
        return;
      }
      // The display name was not set apart from the address (no angle
      // brackets): what is left is no address, so the field stays whole.
      tools::print_message(message(msg::kNoAddress), 1);
    }
  }
  out.write("From: ");
  out.write(gathered);
}

int convert_header_file(const std::string& source, const std::string& work) {
  dos::File in = dos::File::open_read(source, dos::Mode::kBinary);
  if (!in.ok()) {
    report_file_error(kFileOpen, source);
    return 0;
  }
  dos::File out = dos::File::create_exclusive(work, dos::Mode::kBinary, 0600);
  if (!out.ok()) {
    report_file_error(kFileCreate, work);
    return 0;
  }

  bool from_pending = false;
  bool subject_continues = false;
  bool mime_version_seen = false;
  bool content_type_seen = false;
  std::string gathered;
  // A line longer than a piece arrives in several; only the first one is
  // a header line, the others go where their line went.
  bool at_line_start = true;
  bool line_copied = false;
  bool output_ends_line = true;
  char piece[kLinePieceSize];
  char value[kFieldValueMax + 1];  // the field text taken from a piece
  // A Subject: line as it goes out, and what its encoding works in.
  std::string encoded;
  EncodeBuffers buffers;
  auto write_subject_line = [&](int n, bool first_line) {
    encoded.clear();
    append_header_value(encoded, {value, size_t(n)}, first_line, buffers);
    encoded += "\r\n";
    out.write(encoded);
  };

  while (size_t length = in.read_line(piece, sizeof piece)) {
    const std::string_view line(piece, length);
    const bool ends_line = piece[length - 1] == '\n';
    if (!at_line_start) {
      // The rest of a From: or Subject: line lies past the value taken.
      if (line_copied) {
        out.write(line);
        output_ends_line = ends_line;
      }
      at_line_start = ends_line;
      continue;
    }
    at_line_start = ends_line;
    line_copied = false;

    if (!is_blank(piece[0])) {
      if (from_pending) write_from_field(gathered, out);
      from_pending = false;
      subject_continues = false;
    }
    // A field name is looked for only where the line's first letter (in
    // either case) begins it.
    const char initial = static_cast<char>(piece[0] | 0x20);
    if (from_pending) {
      gathered += kFromContinuation;
      const int room = kFieldValueMax - int(gathered.size());
      gathered.append(value, size_t(copy_field_text(value, piece, room < 0 ? 0 : room)));
      gathered += "\r\n";
    } else if (subject_continues) {
      write_subject_line(copy_field_text(value, piece, kFieldValueMax), false);
    } else if (initial == 'f' && starts_with_ignoring_case(line, kFromName)) {
      from_pending = true;
      gathered.assign(value,
                      size_t(copy_field_text(value, piece + sizeof kFromName - 1, kFieldValueMax)));
      gathered += "\r\n";
    } else if (initial == 's' && starts_with_ignoring_case(line, kSubjectName)) {
      subject_continues = true;
      write_subject_line(copy_field_text(value, piece + sizeof kSubjectName - 1, kFieldValueMax),
                         true);
    } else {
      if (initial == 'm' && starts_with_ignoring_case(line, kMimeVersionName)) {
        mime_version_seen = true;
      }
      if (initial == 'c' && starts_with_ignoring_case(line, kContentTypeName)) {
        content_type_seen = true;
      }
      out.write(line);
      line_copied = true;
      output_ends_line = ends_line;
      continue;
    }
    output_ends_line = true;
  }
  in.close();

  if (from_pending) write_from_field(gathered, out);
  // A last line without its line end must not run into the added lines.
  if (!output_ends_line) out.write("\r\n");
  if (!mime_version_seen) out.write(kMimeVersionLine);
  if (!content_type_seen) out.write(kContentTypeLine);
  if (!out.close()) {
    report_file_error(kFileCreate, work);
    remove_work_file(work);
    return 0;
  }
  return 1;
}

int check_disk_space(const std::string& path, uint32_t needed) {
  const uint32_t free = drive_free_bytes(path);
  if (free >= needed) return 1;
  const std::string drive = dos::drive_letter(path) != 0 ? path.substr(0, 2) : "Current";
  char shortage[32];
  std::snprintf(shortage, sizeof shortage, "%lu", static_cast<unsigned long>(needed - free));
  tools::print_message("", 1);
  tools::print_message(" " + drive + " drive is not enough as " + shortage + " bytes.", 1);
  tools::print_message("", 1);
  return 0;
}

int make_numbered_name(std::string* path) {
  std::string free;
  if (!dos::first_free_numbered_name(*path, &free)) return 0;
  *path = free;
  return 1;
}

int run_header_encoder(int argc, char** argv) {
  install_encoder_messages();
  if (argc < 2 || argv[1] == nullptr) {
    tools::print_message("Not assigned target file.", 1);
    console::flush();
    return 1;
  }
  const std::string path = dos::normalise_path(dos::from_host(argv[1]));
  const size_t slash = path.rfind(dos::kPathSeparator);
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const std::string_view name = std::string_view(path).substr(name_start);
  const size_t dot = name.find('.');
  if (!starts_with_ignoring_case(name, kHeaderPrefix) || dot == std::string_view::npos) return 1;

  std::string work = path.substr(0, name_start + dot);
  int status = 1;
  const uint64_t needed = uint64_t(file_size(path)) + kSpaceMargin;
  if (make_numbered_name(&work) && check_disk_space(work, dos::saturate32(needed)) &&
      convert_header_file(path, work)) {
    // The new header takes the old one's name in one step: the old file
    // stays until then.
    if (dos::replace_file(work, path)) {
      status = 0;
    } else if (dos::name_exists(work)) {
      report_file_error(kFileCreate, path);
      remove_work_file(work);
    }
  }
  console::flush();
  return status;
}

}  // namespace korvan::vantel
