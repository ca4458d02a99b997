// The run-wide flags.
#pragma once

#include <cstdint>

namespace korvan {

// No connection is attempted. Set by -n and by failed connections and
// logins; cleared only at start-up when password_mode is above 2.
extern int16_t g_no_network_mode;
// Output for speech-synthesizer users: on when msg::kVoiceSwitch reads "Voice".
extern int16_t g_voice_mode;

}  // namespace korvan
