#include "client/build_variant.h"

namespace korvan {
namespace {

// Constant-initialised: a table installed during static initialisation (a
// test library's) is never overwritten by this one.
constinit BuildVariant g_variant;

}  // namespace

const BuildVariant& build_variant() { return g_variant; }

void install_build_variant(const BuildVariant& table) { g_variant = table; }

}  // namespace korvan
