// A mount namespace of the test process's own, for tests that mount: what they
// mount stays out of the machine's namespace, is seen by the children they
// start, and goes with the process, even one that crashes.
#pragma once

#include <optional>
#include <string>

namespace kestrilo::testing {

// Moves the process into a mount namespace of its own with every mount
// private, once per process; the reason when it cannot (no root, no rights to
// unshare or mount).
std::optional<std::string> private_mount_namespace();

}  // namespace kestrilo::testing
