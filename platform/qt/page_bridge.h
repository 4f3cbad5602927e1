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

class PageEventFlow;

class PageBridge : public QObject {
    Q_OBJECT
public:
    PageBridge(BridgeCommandHandler handler, std::function<void(const QString&)> set_title, QObject* parent = nullptr);

    // Sends an event to the page (GUI thread).
    void send_event(const QString& name, const QString& payload_json);
    // Where the page's reports about its events go (GUI thread; the flow outlives the bridge).
    void report_events_to(PageEventFlow* flow);
    // The page's process has ended (GUI thread).
    void page_gone();

public Q_SLOTS:
    void invoke(const QString& command, const QString& args_json, const QString& call_id);
    void setTitle(const QString& title);
    // The page's script listens for events now; it has handled `count` more of them. These
    // only ever let the page receive what it is sent anyway, at the pace it handles it.
    void eventsListening();
    void eventsHandled(int count);

Q_SIGNALS:
    void answer(const QString& call_id, bool ok, const QString& json);
    // Not named `event`: that would hide QObject's virtual event handler of the same name.
    void launcherEvent(const QString& name, double id, const QString& payload_json);

private:
    BridgeCommandHandler handler_;
    std::function<void(const QString&)> set_title_;
    PageEventFlow* event_flow_ = nullptr;
    double next_event_id_ = 1;
};

}  // namespace kelmor::qt
