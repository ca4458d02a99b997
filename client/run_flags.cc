/*
 * Gives the two run-wide flags their storage, both starting off.
 */
#include "client/run_flags.h"

namespace korvan {

int16_t g_no_network_mode = 0;
int16_t g_voice_mode = 0;

}  // namespace korvan
