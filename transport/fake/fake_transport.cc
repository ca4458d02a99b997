/*
 * Plays the remote end of a connection from a list of steps kept in one process-wide state. A test
 * fills the list, the client code then runs through the transport functions, and the test finally
 * checks the records and mismatches. Reads move the script position forward; sends search ahead of
 * it for the next unmet expectation and mark progress in the step itself, so a command may go out
 * before earlier replies are read. Departures from the script are collected as text rather than
 * stopping the run.
 */
#include "transport/fake/fake_transport.h"

#include <cstdio>
#include <utility>

#include "client/console_io.h"
#include "transport/transport.h"
#include "transport/transport_shared.h"

namespace korvan::fake_transport {
namespace {

enum class Kind { kSends, kExpects, kDrops, kStalls };

struct Step {
  Kind kind;
  std::string bytes;
  size_t done = 0;  // bytes read (kSends) or matched (kExpects)
  // Set when a drops or stalls step takes effect. For a drop it is what lets the next successful
  // transport_open pass over it.
  bool played = false;
};

struct State {
  std::vector<Step> steps;
  // Index of the step the next read plays. Only transport_get_byte and transport_open advance it;
  // match_sent works on a copy.
  size_t at = 0;
  bool connected = false;
  int open_result = 1;
  std::vector<OpenCall> opens;
  int closes = 0;
  std::string sent;
  std::vector<std::string> mismatches;
  bool ignoring = false;  // ignore_what_the_client_sends()
};

State& state() {
  static State s;
  return s;
}

// Records a departure from the script, unless the peer ignores the client
// (a text given as a C string is then not even made).
template <typename Text>
void add_mismatch(Text&& text) {
  if (!state().ignoring) state().mismatches.emplace_back(std::forward<Text>(text));
}

// Shows control bytes of a script text readably in a mismatch report.
std::string visible(std::string_view bytes) {
  std::string out;
  // The unsigned type matters: a byte such as 0xE9 must compare as 233 and print as \xE9, not as a
  // sign-extended negative number.
  for (const unsigned char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// An empty sends or expects step counts as done at once. A drop never does, so callers that may
// pass over one must test for it themselves.
bool step_done(const Step& step) {
  switch (step.kind) {
    case Kind::kSends:
    case Kind::kExpects:
      return step.done >= step.bytes.size();
    case Kind::kStalls:
      return step.played;
    case Kind::kDrops:
      return false;
  }
  return false;
}

void add(Kind kind, std::string_view bytes) {
  state().steps.push_back(Step{kind, std::string(bytes)});
}

// Matches one piece the client sent against the script. False when the
// connection is gone.
bool match_sent(std::string_view piece) {
  State& s = state();
  size_t i = s.at;
  // Looks for a drop before anything is recorded, so the bytes of a failed send stay out of
  // `sent`. An unmet expects step ends the search: a drop scripted after it cannot fail this send.
  while (i < s.steps.size()) {
    Step& step = s.steps[i];
    if (step.kind == Kind::kDrops) {
      step.played = true;
      return false;
    }
    if (step.kind == Kind::kExpects && !step_done(step)) break;
    ++i;
  }
  s.sent += piece;
  if (s.ignoring) return true;
  // One piece may complete several expects steps, or only part of one. With "USER bob" expected, a
  // piece "USER " leaves done at 5, and the next piece is compared with "bob".
  while (!piece.empty()) {
    while (i < s.steps.size() && s.steps[i].kind != Kind::kDrops &&
           (s.steps[i].kind != Kind::kExpects || step_done(s.steps[i]))) {
      ++i;
    }
    if (i == s.steps.size() || s.steps[i].kind == Kind::kDrops) {
      add_mismatch("the client sent \"" + visible(piece) + "\" with nothing more expected");
      return true;
    }
    Step& step = s.steps[i];
    const std::string_view want = std::string_view(step.bytes).substr(step.done);
    const size_t n = std::min(want.size(), piece.size());
    // Only the shorter length is compared, so a partial command is no mismatch yet. After "USER ",
    // a piece "al" differs from "bo", and the report shows "USER al" as sent.
    if (piece.substr(0, n) != want.substr(0, n)) {
      add_mismatch("the server expects \"" + visible(step.bytes) + "\" but the client sent \"" +
                   visible(std::string_view(step.bytes).substr(0, step.done)) + visible(piece) +
                   "\"");
      // Counts the step as met, so one wrong command gives one report and later sends are matched
      // against the following step. The rest of this piece is not matched.
      step.done = step.bytes.size();
      return true;
    }
    step.done += n;
    piece.remove_prefix(n);
  }
  return true;
}

}  // namespace

void reset() {
  state() = State{};
  // The line reader is not part of State, so it has to be reset separately, as transport_open also
  // does.
  transport_line_reset();
}

void server_sends(std::string_view bytes) { add(Kind::kSends, bytes); }
void server_expects(std::string_view bytes) { add(Kind::kExpects, bytes); }
void server_drops() { add(Kind::kDrops, ""); }
void server_stalls() { add(Kind::kStalls, ""); }
void server_replies(std::string_view command, std::string_view reply) {
  // The expectation goes first, so a client that reads before sending the command is caught.
  server_expects(command);
  server_sends(reply);
}

void set_open_result(int result) { state().open_result = result; }
void ignore_what_the_client_sends() { state().ignoring = true; }

const std::vector<OpenCall>& opens() { return state().opens; }
int closes() { return state().closes; }
const std::string& sent() { return state().sent; }

std::vector<std::string> sent_lines() {
  std::vector<std::string> lines;
  std::string line;
  for (const char c : state().sent) {
    line += c;
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    }
  }
  // Sent bytes "A\r\nB" give "A\r\n" and "B".
  if (!line.empty()) lines.push_back(line);
  return lines;
}

const std::vector<std::string>& mismatches() { return state().mismatches; }

bool finished() {
  // Looks at the whole script, not just the steps before `at`, because an expects step is met by
  // sending and may lie beyond the read position.
  for (const Step& step : state().steps) {
    if (step.kind != Kind::kDrops && !step_done(step)) return false;
  }
  return true;
}

}  // namespace korvan::fake_transport

namespace korvan {

using fake_transport::add_mismatch;
using fake_transport::Kind;
using fake_transport::state;

int transport_open(const char* host, uint32_t address, uint16_t port) {
  auto& s = state();
  // Refused attempts are recorded too. A null host is stored as an empty string, since a
  // std::string cannot be built from a null pointer.
  s.opens.push_back({host != nullptr ? host : "", address, port});
  transport_line_reset();
  if (s.open_result != 1) {
    if (s.open_result == 0) report_transport_status(kStatusTimedOut);
    return s.open_result;
  }
  // A drop the client met ended that connection; the next one goes on with
  // the script after it.
  while (s.at < s.steps.size() && (fake_transport::step_done(s.steps[s.at]) ||
                                   (s.steps[s.at].kind == Kind::kDrops && s.steps[s.at].played))) {
    ++s.at;
  }
  s.connected = true;
  return 1;
}

int transport_close() {
  auto& s = state();
  ++s.closes;
  s.connected = false;
  return 1;
}

int transport_get_byte() {
  auto& s = state();
  if (!s.connected) {
    add_mismatch("the client read with no connection open");
    report_transport_status(kStatusClosed);
    return -1;
  }
  while (s.at < s.steps.size()) {
    auto& step = s.steps[s.at];
    switch (step.kind) {
      case Kind::kSends:
        if (step.done < step.bytes.size()) {
          // The cast keeps a 0xFF byte at 255, distinct from the -1 that reports failure.
          return static_cast<unsigned char>(step.bytes[step.done++]);
        }
        ++s.at;
        break;
      case Kind::kExpects:
        if (!fake_transport::step_done(step)) {
          // The position stays here, so each further read fails and adds another mismatch until
          // the client sends what is expected.
          add_mismatch("the client reads while the server waits for \"" +
                       fake_transport::visible(step.bytes) + "\"");
          report_transport_status(kStatusTimedOut);
          return -1;
        }
        ++s.at;
        break;
      case Kind::kDrops:
        // The position is not advanced, so reads keep failing until a successful transport_open
        // moves past the drop.
        step.played = true;
        report_transport_status(kStatusClosed);
        return -1;
      case Kind::kStalls:
        step.played = true;
        // Advances before failing, so the next read continues with the step after the stall.
        ++s.at;
        report_transport_status(kStatusTimedOut);
        return -1;
    }
  }
  add_mismatch("the client read past the end of the script");
  report_transport_status(kStatusTimedOut);
  return -1;
}

int transport_send_text(const char* text) {
  auto& s = state();
  if (!s.connected) {
    add_mismatch("the client sent with no connection open");
    return 0;
  }
  if (text == nullptr) return 0;
  // The callback reports the full length even after a mismatch, so the client carries on as if the
  // server took the bytes; only a drop yields 0.
  return send_staged(text, [](const char* bytes, int length) {
    return fake_transport::match_sent(std::string_view(bytes, static_cast<size_t>(length))) ? length
                                                                                            : 0;
  });
}

}  // namespace korvan
