// The settings step of the start-up.
#pragma once

namespace korvan {

// The settings step: take_settings, then the address-book and signature
// indexes rebuilt. 1 ok; 0 the start-up fails (reported).
int load_settings(int forget_password);
// Its first part: finds the home paths, takes the settings cache or
// rebuilds it from string.rc and config.rc when they are newer (or it is
// unusable), asks for the POP password where the password mode wants it,
// and writes the cache when anything changed (saying so when it was
// rebuilt). 1 ok; 0 the start-up fails (reported).
int take_settings(int forget_password);

}  // namespace korvan
