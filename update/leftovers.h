#pragma once

namespace kelmor {

// Deletes what earlier updates left beside the launcher executable. Never fails.
void cleanup_update_leftovers();

}  // namespace kelmor
