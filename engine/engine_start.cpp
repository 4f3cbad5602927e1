#include "engine/engine_start.h"

namespace kelmor {

// Interim: the extraction and start land with the engine supervision work.
void extract_and_start_engine(const AppHandlePtr&) {}

}  // namespace kelmor
