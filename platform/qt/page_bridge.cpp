/*
 * Carries command calls from the page to the handler and their answers back through the answer
 * signal, numbers outgoing events, and passes the page's event reports to the PageEventFlow. Each
 * call gets a respond function that lets only its first result through and emits on the GUI
 * thread, posting the answer when called from elsewhere; a bridge destroyed meanwhile gets no
 * answer emitted. A missing handler, an unknown name or a thrown exception each answer with an
 * error.
 */
#include "platform/qt/page_bridge.h"

#include <QPointer>
#include <atomic>
#include <memory>

#include "platform/qt/gui_thread.h"
#include "platform/qt/page_event_flow.h"

namespace kelmor::qt {

// For example "{\"a\":1}" becomes a parsed object, while "[1]", "5" or text that does not parse is
// passed on as the raw text.
std::variant<Json, std::string> read_call_arguments(const std::string& text) {
    if (auto parsed = parse_one_json_value(text); parsed && parsed->is_object()) return *std::move(parsed);
    return text;
}

std::string command_not_found_text(const std::string& name) { return "command " + name + " not found"; }

PageBridge::PageBridge(BridgeCommandHandler handler, std::function<void(const QString&)> set_title, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), set_title_(std::move(set_title)) {}

void PageBridge::send_event(const QString& name, const QString& payload_json) {
    // Ids start at 1 and rise by one per event sent.
    Q_EMIT launcherEvent(name, next_event_id_++, payload_json);
}

void PageBridge::invoke(const QString& command, const QString& args_json, const QString& call_id) {
    const std::string name = command.toStdString();
    QPointer<PageBridge> self(this);
    // The dispatcher promises one answer; a second one (a broken body) must not reach the page.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto respond = [self, call_id, answered](Result<Json> result) {
        if (answered->exchange(true)) return;
        const bool ok = result.has_value();
        // An error goes out with ok false and its message as a JSON string.
        const QString json = QString::fromStdString(ok ? to_compact_json(*result) : to_compact_json(Json(result.error())));
        auto deliver = [self, call_id, ok, json] {
            if (self) Q_EMIT self->answer(call_id, ok, json);
        };
        if (on_gui_thread()) {
            deliver();
        } else {
            // When the queue is already closed, the answer is dropped.
            post_to_gui_thread(deliver);
        }
    };
    bool handled = false;
    if (handler_) {
        // If the handler throws after it has already responded, the error answer here is stopped
        // by the answered flag.
        try {
            handled = handler_(name, read_call_arguments(args_json.toStdString()), respond);
        } catch (const std::exception& failure) {
            respond(fail(failure.what()));
            return;
        }
    }
    if (!handled) respond(fail(command_not_found_text(name)));
}

void PageBridge::setTitle(const QString& title) {
    if (set_title_) set_title_(title);
}

void PageBridge::report_events_to(PageEventFlow* flow) { event_flow_ = flow; }

void PageBridge::page_gone() {
    if (event_flow_) event_flow_->page_gone();
}

void PageBridge::eventsListening() {
    if (event_flow_) event_flow_->listening();
}

void PageBridge::eventsHandled(int count) {
    // Counts of zero or below are ignored, so a negative number never wraps into a huge size.
    if (event_flow_ && count > 0) event_flow_->handled(static_cast<std::size_t>(count));
}

}  // namespace kelmor::qt
