/*
 * Assembles and runs the launcher. run moves the old installation root, passes the first start
 * gate, configures an ApplicationBuilder with this file's hooks, builds the application context on
 * a thread with a set stack size, and ends the process with the event loop's code. setup_app,
 * show_tray_icon and hide_on_close are called by the builder at setup, after the first page load
 * and for each window event; dispatch hands each page call to the command dispatcher.
 */
#include "shell/application.h"

#include <cstdio>
#include <cstdlib>

#include "engine/engine_start.h"
#include "payload/embedded_engine.h"
#include "platform/start_gate.h"
#include "platform/xdg_opener.h"
#include "shell/application_builder.h"
#include "platform/qt/tray_icon.h"
#include "shell/command_dispatcher.h"
#include "shell/relocation.h"
#include "shell/tray_handlers.h"
#include "update/leftovers.h"

namespace kelmor {
namespace {

bool dispatch(const AppHandlePtr& app, std::string name, std::variant<Json, std::string> args,
              std::function<void(Result<Json>)> respond) {
    return command_dispatcher(app, InvokeCall{std::move(name), std::move(args), std::move(respond)});
}

}  // namespace

Result<void> setup_app(const std::shared_ptr<qt::QtAppHandle>& app) {
    // Runs on the calling thread, so it is done before the engine's start is queued.
    cleanup_update_leftovers();
    // Off the window's thread, ahead of every line the page sends to the engine.
    queue_extract_and_start_engine(app);
    return {};
}

Result<void> show_tray_icon(const std::shared_ptr<qt::QtAppHandle>& app) {
    std::vector<qt::TrayMenuItem> items{
        {"show", QString::fromUtf8("런처 열기")},
        {"restart", QString::fromUtf8("다시 시작")},
        {"quit", QString::fromUtf8("종료")},
    };
    auto icon = app->default_window_icon();
    // end_failed_start ends the process with code 101, so *icon below is reached only when an icon
    // exists.
    if (!icon) qt::end_failed_start("the build carries no default window icon");

    // The callbacks hold only weak references, so the tray icon handed to the handle does not keep
    // that handle alive; after teardown a menu or icon event does nothing.
    std::weak_ptr<qt::QtAppHandle> weak = app;
    qt::TrayIconConfig tray{
        .id = "main",
        .tooltip = QString::fromUtf8("KELMOR — 백그라운드 실행 중"),
        .icon = *icon,
        .menu = std::move(items),
        .on_menu_event =
            [weak](const std::string& id) {
                if (auto handle = weak.lock()) handle_tray_menu_event(handle, id);
            },
        .on_icon_event =
            [weak](const qt::TrayIconEvent& event) {
                auto handle = weak.lock();
                if (!handle) return;
                // Every kind other than a double click is passed on as a click.
                handle_tray_icon_event(handle, event.kind == qt::TrayIconEventKind::DoubleClick
                                                   ? TrayIconEventKind::DoubleClick
                                                   : TrayIconEventKind::Click);
            },
    };
    app->set_tray_icon(std::make_unique<qt::TrayIcon>(std::move(tray)));
    return {};
}

void hide_on_close(MainWindow& window, qt::WindowEvent& event) {
    if (event.kind() != qt::WindowEventKind::CloseRequested) return;
    // The builder turns off quitting on the last window's close, so a hidden window leaves the
    // event loop running.
    event.prevent_close();
    (void)window.hide();
}

void run(int argc, char** argv) {
    relocate_from_old_root();
    pass_start_gate(StartPoint::BeforeApplication);

    qt::ApplicationBuilder builder;
    builder.single_instance(on_second_instance)
        .manage_engine_state()
        .setup(setup_app)
        .after_page_load(show_tray_icon)
        .on_window_event(hide_on_close)
        .invoke_handler(dispatch)
        // Ended by the system, a session or a terminal: the same end as the tray's quit.
        .on_termination_signal([](const AppHandlePtr& app) { handle_tray_menu_event(app, "quit"); });

    // It starts as a failure, so a job that never ran still ends the start below.
    Result<qt::ApplicationContext> context = fail("the application context was not created");
    // The call joins the thread before it returns, so context is set once started succeeds.
    auto started = qt::run_on_thread_with_stack(
        [&] { context = qt::create_application_context(build_settings(), embedded_engine_bytes()); },
        qt::kContextThreadStackBytes);
    if (!started) qt::end_failed_start(started.error());
    if (!context) qt::end_failed_start(context.error());

    const int code = builder.run(std::move(*context), std::make_unique<XdgOpener>(), argc, argv);
    // Task threads may still be running; they must not meet half-destroyed statics.
    std::fflush(nullptr);
    // _Exit skips static destructors and does not flush stdio, hence the fflush just before it.
    std::_Exit(code);
}

int launcher_main(int argc, char** argv) {
    // run never returns, so the process ends inside it.
    run(argc, argv);
}

}  // namespace kelmor
