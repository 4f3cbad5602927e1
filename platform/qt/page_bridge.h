#pragma once
// The one object the page reaches over the web channel: command calls with their answers, the
// launcher's events, and the window title.
#include <QObject>
#include <QString>
#include <functional>
#include <string>
#include <variant>

#include "platform/json.h"
#include "platform/result.h"

namespace kelmor::qt {

// Hands one command call on; returns false when no command of that name exists. respond may
// be called from any thread, once.
using BridgeCommandHandler = std::function<bool(std::string name, std::variant<Json, std::string> args,
                                                std::function<void(Result<Json>)> respond)>;

// The channel name under which the page-side script finds the bridge.
inline constexpr char kBridgeObjectName[] = "launcherShellBridge";

// The page's arguments: a JSON object as parsed JSON, anything else as the raw text.
std::variant<Json, std::string> read_call_arguments(const std::string& text);

std::string command_not_found_text(const std::string& name);

class PageBridge : public QObject {
    Q_OBJECT
public:
    PageBridge(BridgeCommandHandler handler, std::function<void(const QString&)> set_title, QObject* parent = nullptr);

    // Sends an event to the page (GUI thread).
    void send_event(const QString& name, const QString& payload_json);

public Q_SLOTS:
    void invoke(const QString& command, const QString& args_json, const QString& call_id);
    void setTitle(const QString& title);

Q_SIGNALS:
    void answer(const QString& call_id, bool ok, const QString& json);
    void event(const QString& name, double id, const QString& payload_json);

private:
    BridgeCommandHandler handler_;
    std::function<void(const QString&)> set_title_;
    double next_event_id_ = 1;
};

}  // namespace kelmor::qt
