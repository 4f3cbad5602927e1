#include "platform/logging.h"

#include <QLoggingCategory>
#include <QString>

namespace kelmor {
namespace {

// Messages below fatal are off from the start; error records are Qt's "critical" level.
Q_LOGGING_CATEGORY(app_lib, kLogTarget, QtFatalMsg)

}  // namespace

void log_error(std::string_view message) {
    qCCritical(app_lib).noquote() << QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
}

}  // namespace kelmor
