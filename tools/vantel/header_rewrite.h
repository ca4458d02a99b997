// The MIME rewrite of the client's header work file: Subject: encoded and
// folded, an 8-bit From: reduced to its address, Mime-Version: and
// Content-Type: added when missing; every other line copied unchanged.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos/file.h"

namespace korvan::vantel {

inline constexpr char kMimeVersionLine[] = "Mime-Version: 1.0\r\n";
inline constexpr char kContentTypeLine[] = "Content-Type: text/plain; charset=iso-2022-jp\r\n";
// The header file is read in pieces of at most this many bytes less one.
inline constexpr size_t kLinePieceSize = 1024;
// Longest value taken from a From: or Subject: line.
inline constexpr int kFieldValueMax = 200;

// The program: argv[1] names a header file ("header" and an extension) that
// is rewritten through a numbered work file beside it, renamed over it.
// Returns 0 when the file was rewritten; 1 when it was left as it was (no
// argument, a name that is not a header file's, no free work name, too
// little disk space, a file error; each but the name test printed).
int run_header_encoder(int argc, char** argv);

// Fills the texts the shared client routines print by number (the program
// has no message table of its own).
void install_encoder_messages();

// Writes the rewritten header of `source` into the new file `work`, created
// exclusively with mode 0600. 1 done; 0 failed, with the file error printed
// and no work file left behind.
int convert_header_file(const std::string& source, const std::string& work);
// Writes a From: field from its gathered text (value and continuation lines,
// each ending in CR LF). Text with 8-bit bytes becomes "From: " and the bare
// address; when no plain address can be found (reported), or other text,
// the field goes out as gathered.
void write_from_field(const std::string& gathered, dos::File& out);
// 1 when the drive of `path` has `needed` bytes free; 0 after printing the
// shortage (" X: drive is not enough as N bytes." between line ends).
int check_disk_space(const std::string& path, uint32_t needed);
// Extends `path` in place with the first ".000" .. ".999" that nothing has.
// 1 found; 0 all taken (`path` unchanged).
int make_numbered_name(std::string* path);

}  // namespace korvan::vantel
