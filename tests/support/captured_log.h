#pragma once
// Captures the logging facade's records in a test: turns the "app_lib" category on for the
// fixture's life (the launcher never does) and records what reaches Qt's message handler.
#include <QLoggingCategory>
#include <QtGlobal>

#include <mutex>
#include <string>
#include <vector>

namespace kelmor::testing {

struct LogRecord {
    std::string category;
    QtMsgType type;
    std::string text;
    bool operator==(const LogRecord&) const = default;
};

class CapturedLog {
public:
    explicit CapturedLog(bool enable_category = true) {
        if (enable_category) QLoggingCategory::setFilterRules("app_lib.critical=true");
        std::lock_guard lock(mutex());
        records().clear();
        previous_ = qInstallMessageHandler(&CapturedLog::handle);
    }
    ~CapturedLog() {
        qInstallMessageHandler(previous_);
        QLoggingCategory::setFilterRules("");
    }
    std::vector<LogRecord> taken() {
        std::lock_guard lock(mutex());
        return records();
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        std::lock_guard lock(mutex());
        records().push_back({context.category ? context.category : "", type, message.toStdString()});
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<LogRecord>& records() {
        static std::vector<LogRecord> r;
        return r;
    }
    QtMessageHandler previous_ = nullptr;
};

}  // namespace kelmor::testing
