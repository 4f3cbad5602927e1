/*
 * Silences the web engine's start-up log category through Qt's logging filter rules.
 */
#include "platform/qt/quiet_start_report.h"

#include <QLoggingCategory>
#include <QString>

namespace kelmor::qt {

void quiet_web_engine_start_report() {
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
}

}  // namespace kelmor::qt
