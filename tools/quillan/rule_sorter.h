// quillan: moves inbox mails into user folders by the rules of
// rc/quillan.rc. Run while the client is not running.
#pragma once

namespace korvan::quillan {

// Results of count_inbox_mails_and_alloc besides the count.
inline constexpr int kTooManyMails = -1;
// More records than a folder count can hold.
inline constexpr int kMostInboxMails = 65535;

// The program: 0 when the mails were sorted or none matched a rule, 1
// otherwise (after its message).
int run_rule_sorter();
// The number of whole records of the inbox index (0 when it is missing or
// empty), with one empty target slot per mail. kTooManyMails after "Too many
// mails inbox." when the index holds more than 65535 records; 0 after the
// same line when the slots cannot be allocated.
int count_inbox_mails_and_alloc();

}  // namespace korvan::quillan
