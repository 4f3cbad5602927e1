/*
 * Gathers every message that reaches Qt's message handler into one list shared by all captures.
 * The constructor may turn on the app_lib rule, then clears the list and installs record, keeping
 * the previous handler. The destructor puts that handler back and empties the filter rules. taken
 * copies the list under the mutex.
 */
#include "tests/support/captured_log.h"

#include <QLoggingCategory>
#include <QtGlobal>

#include <mutex>

namespace kelmor::testing {
namespace {

std::mutex records_mutex;
std::vector<LogRecord> records;
QtMessageHandler previous_handler = nullptr;

const char* level_of(QtMsgType type) {
    switch (type) {
    case QtDebugMsg: return "debug";
    case QtInfoMsg: return "info";
    case QtWarningMsg: return "warning";
    case QtCriticalMsg: return "error";
    case QtFatalMsg: return "fatal";
    }
    return "?";
}

void record(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    std::lock_guard lock(records_mutex);
    // A message with no category is stored with an empty one, and Qt's critical level is stored as
    // "error".
    records.push_back({context.category ? context.category : "", level_of(type), message.toStdString()});
}

}  // namespace

CapturedLog::CapturedLog(bool enable_category) {
    if (enable_category) QLoggingCategory::setFilterRules("app_lib.critical=true");
    std::lock_guard lock(records_mutex);
    records.clear();
    previous_handler = qInstallMessageHandler(&record);
}

CapturedLog::~CapturedLog() {
    qInstallMessageHandler(previous_handler);
    QLoggingCategory::setFilterRules("");
}

std::vector<LogRecord> CapturedLog::taken() {
    std::lock_guard lock(records_mutex);
    return records;
}

}  // namespace kelmor::testing
