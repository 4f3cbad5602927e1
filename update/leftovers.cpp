#include "update/leftovers.h"

namespace kelmor {

// Interim: the sweep lands with the self-update.
void cleanup_update_leftovers() {}

}  // namespace kelmor
