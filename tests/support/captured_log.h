#pragma once
// Captures the logging facade's records in a test: turns the "app_lib" category on for the
// capture's life (the launcher never does) and records what reaches Qt's message handler.
// Kept free of Qt headers, whose `emit` macro would clash with AppHandle::emit.
#include <string>
#include <vector>

namespace kelmor::testing {

struct LogRecord {
    std::string category;
    std::string level;  // "debug", "info", "warning", "error", "fatal"
    std::string text;
    bool operator==(const LogRecord&) const = default;
};

class CapturedLog {
public:
    explicit CapturedLog(bool enable_category = true);
    ~CapturedLog();
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;
    std::vector<LogRecord> taken();
};

}  // namespace kelmor::testing
