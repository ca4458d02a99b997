// Signatures: the user's signatur.rc, its index signatur.db and the chooser
// that picks one when a draft is posted.
//
// signatur.rc is a text file. A line that begins with "*signature" (any
// letter case) opens a signature named by the rest of the line; a '*' right
// after the keyword marks the default (the first such line only). The lines
// up to the next keyword line are the signature's text.
//
// signatur.db is a cache of 62-byte records, one per signature in file
// order: byte 0 is '*' for the default and 0 otherwise, bytes 1..61 hold the
// name (at most 60 bytes), NUL-terminated and zero-padded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvan {

inline constexpr size_t kSignatureRecordSize = 62;
inline constexpr size_t kSignatureNameField = 61;
inline constexpr int kSignatureNameMax = 60;
inline constexpr int kMaxSignatures = 10000;
inline constexpr uint8_t kDefaultSignatureFlag = '*';

struct SignatureIndexRecord {
  uint8_t flag = 0;  // kDefaultSignatureFlag or 0
  char name[kSignatureNameField] = {};
};
using EncodedSignatureRecord = std::array<uint8_t, kSignatureRecordSize>;

EncodedSignatureRecord encode_signature_record(const SignatureIndexRecord& record);
// Forces a NUL at the end of the name. False when the bytes are not a record
// the rebuild writes (a flag other than '*' or 0, or a name without a NUL).
bool decode_signature_record(const uint8_t* bytes, SignatureIndexRecord* record);

// Brings signatur.db up to date: rebuilt when signatur.rc is newer, or when
// the cache is damaged (a size that is no multiple of 62, or a record the
// rebuild would not write). The new cache is written beside the old one and
// renamed over it, so a failure leaves the old one. 1 current or rebuilt; 0
// on a file error (reported).
int rebuild_signature_index();

// Asks for a signature: the number 1..count, or 0 for none. One signature
// is taken without asking; none shows msg::kNoSignatures. Never fails a posting:
// every way out gives a number or 0.
int select_signature();

// The signature records of signatur.db, in order. 1 read (also an empty or
// missing index: then no records); 0 the index cannot be opened (reported).
int read_signature_index(std::vector<SignatureIndexRecord>* records);
// The number of the first default record, or 1 when none is marked.
int default_signature_number(const std::vector<SignatureIndexRecord>& records);
// Search by part of the name: a signature number, or command_code::kEsc for ESC.
int search_signature(const std::vector<SignatureIndexRecord>& records);
// Shows the names in the viewer through a temporary list file. 0, or
// command_code::kEsc when the list file cannot be created.
int show_signature_list_file(const std::vector<SignatureIndexRecord>& records);

// The text lines (each with its LF when it had one) of signature `number`
// of signatur.rc, numbered as the index numbers them. An empty result for a
// number with no signature. 1 read; 0 signatur.rc cannot be opened.
int read_signature_lines(int number, std::vector<std::string>* lines);

}  // namespace korvan
