// Linked into a test program whose tests read the real images of the fixture:
// a run that changes one of them fails.
#include "support/unchanged_images.h"

namespace {

[[maybe_unused]] const bool watched =
    kestrilo::testing::watch_fixture_images(KESTRILO_TEST_IMAGE_DIR);

}  // namespace
