#pragma once
// The logging facade: records go to the Qt logging category "app_lib", which is left
// disabled. The launcher installs no sink and never enables it, so the records are written
// nowhere unless someone turns the category on (QT_LOGGING_RULES) to diagnose a fault.
#include <string_view>

namespace kelmor {

inline constexpr const char* kLogTarget = "app_lib";

// A record of level error under kLogTarget.
void log_error(std::string_view message);

}  // namespace kelmor
