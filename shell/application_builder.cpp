#include "shell/application_builder.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QWebEnginePage>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <pthread.h>
#include <unistd.h>

#include "platform/os.h"
#include "platform/start_gate.h"
#include "platform/termination_signals.h"
#include "platform/qt/gui_thread.h"
#include "platform/qt/launcher_page.h"
#include "platform/qt/page_bridge.h"
#include "platform/qt/quiet_start_report.h"
#include "platform/qt/single_instance_guard.h"
#include "platform/qt/termination_signals.h"
#include "platform/qt/web_scheme.h"

namespace kelmor::qt {
namespace {

constexpr char kIconResource[] = ":/kelmor-shell/kelmor_icon.png";
constexpr char kIndexResource[] = ":/web/index.html";

// Qt and the web engine read options from the command line they are given (a platform plugin,
// a remote-debugging port); the launcher reads none, so they get only the program's name.
struct QtCommandLine {
    explicit QtCommandLine(char** argv)
        : name(argv != nullptr && argv[0] != nullptr ? argv[0] : "kelmor-launcher"), args{name.data(), nullptr} {}
    std::string name;
    int argc = 1;
    char* args[2];
};

// While the application object is built, a fatal message of Qt (no display to be had, no
// platform plugin that starts) ends the start the way every failed start ends, instead of
// aborting. Other messages go on as usual.
QtMessageHandler g_previous_handler = nullptr;

void end_start_on_fatal(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        const char* display = std::getenv("DISPLAY");
        end_failed_start(std::string("the window shell cannot start (") +
                         (display != nullptr ? "DISPLAY=" + std::string(display) : std::string("DISPLAY not set")) +
                         "): " + message.toStdString());
    }
    if (g_previous_handler != nullptr) g_previous_handler(type, context, message);
}

// As root, Chromium ends the process when the web engine starts ("Running as root without
// --no-sandbox is not supported", exit code 1), naming an option the launcher never reads.
// Qt runs the web engine without its sandbox when QTWEBENGINE_DISABLE_SANDBOX is set (to
// anything) or QTWEBENGINE_CHROMIUM_FLAGS carries --no-sandbox; without either, the launcher
// says so in its own words first.
bool web_engine_refuses_to_start() {
    if (::geteuid() != 0 || std::getenv("QTWEBENGINE_DISABLE_SANDBOX") != nullptr) return false;
    const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    return flags == nullptr || std::string_view(flags).find("--no-sandbox") == std::string_view::npos;
}

}  // namespace

Result<ApplicationContext> create_application_context(Settings settings, std::span<const std::byte> embedded_engine) {
    if (!QFile::exists(QString::fromLatin1(kIndexResource)))
        return fail("the page's index.html is missing from the executable");
    ApplicationContext context;
    context.settings = std::move(settings);
    context.embedded_engine = embedded_engine;
    QFile icon(QString::fromLatin1(kIconResource));
    if (icon.open(QIODevice::ReadOnly)) context.default_window_icon_png = icon.readAll();
    return context;
}

Result<void> run_on_thread_with_stack(const std::function<void()>& job, std::size_t stack_bytes) {
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes); error != 0) return fail("failed to spawn thread: " + os_error_text(error));
    int error = pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread;
    auto entry = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    if (error == 0) error = pthread_create(&thread, &attributes, entry, const_cast<std::function<void()>*>(&job));
    pthread_attr_destroy(&attributes);
    if (error != 0) return fail("failed to spawn thread: " + os_error_text(error));
    if (int join_error = pthread_join(thread, nullptr); join_error != 0)
        return fail("failed to join thread: " + os_error_text(join_error));
    return {};
}

void end_failed_start(const std::string& what) {
    std::fprintf(stderr, "error while running the KELMOR launcher: %s\n", what.c_str());
    std::fflush(nullptr);
    std::_Exit(101);
}

ApplicationBuilder& ApplicationBuilder::single_instance(SecondInstanceHandler on_second_instance) {
    on_second_instance_ = std::move(on_second_instance);
    guard_enabled_ = true;
    return *this;
}

ApplicationBuilder& ApplicationBuilder::manage_engine_state() {
    engine_state_managed_ = true;
    return *this;
}

ApplicationBuilder& ApplicationBuilder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

ApplicationBuilder& ApplicationBuilder::after_page_load(SetupHook hook) {
    after_page_load_ = std::move(hook);
    return *this;
}

ApplicationBuilder& ApplicationBuilder::on_window_event(WindowEventListener listener) {
    window_listener_ = std::move(listener);
    return *this;
}

ApplicationBuilder& ApplicationBuilder::invoke_handler(InvokeHandler handler) {
    invoke_ = std::move(handler);
    return *this;
}

ApplicationBuilder& ApplicationBuilder::on_termination_signal(TerminationHandler handler) {
    on_termination_signal_ = std::move(handler);
    return *this;
}

int ApplicationBuilder::run(ApplicationContext context, std::unique_ptr<Opener> opener, int argc, char** argv) {
    quiet_web_engine_start_report();
    register_page_scheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    static QtCommandLine qt_command_line(argv);
    g_previous_handler = qInstallMessageHandler(end_start_on_fatal);
    QApplication application(qt_command_line.argc, qt_command_line.args);
    qInstallMessageHandler(g_previous_handler);
    QApplication::setApplicationName(QString::fromStdString(context.settings.product_name));
    QApplication::setApplicationVersion(QString::fromStdString(context.settings.version));
    // The window hides instead of closing; only an explicit exit ends the launcher.
    QApplication::setQuitOnLastWindowClosed(false);
    open_gui_thread_queue();

    // Told to end before anything of the launcher runs (while it moved itself or while the
    // application object was built): nothing would have to be told, so it ends as a second
    // launch that handed over does.
    if (termination_requested()) {
        close_gui_thread_queue();
        return 0;
    }

    const std::string identifier = context.settings.identifier;
    auto handle = std::make_shared<QtAppHandle>(std::move(context), std::move(opener), engine_state_managed_);
    if (auto icon = handle->default_window_icon()) QApplication::setWindowIcon(*icon);

    std::unique_ptr<SingleInstanceGuard> guard;
    if (guard_enabled_) {
        std::weak_ptr<QtAppHandle> weak = handle;
        guard = std::make_unique<SingleInstanceGuard>(
            single_instance_name(identifier, static_cast<unsigned>(getuid()), std::getenv("XDG_RUNTIME_DIR")),
            [weak, callback = on_second_instance_](const SecondLaunch& launch) {
                if (auto app = weak.lock(); app && callback) callback(app, launch.args, launch.cwd);
            });
        SecondLaunch self;
        for (int i = 1; i < argc && argv[i] != nullptr; ++i) self.args.emplace_back(argv[i]);
        self.cwd = QDir::currentPath().toStdString();
        auto outcome = guard->claim(self);
        if (!outcome) end_failed_start(outcome.error());
        if (*outcome == SingleInstanceGuard::Outcome::HandedOver) {
            close_gui_thread_queue();
            return 0;
        }
        handle->set_single_instance_guard(guard.get());
    }

    // After the guard, since a launch that hands over needs no web engine; before the setup
    // hook, so that no engine is started for a window that cannot open.
    if (web_engine_refuses_to_start()) {
        end_failed_start("the web engine does not run as root inside its sandbox: start the launcher as another "
                         "user, or set QTWEBENGINE_DISABLE_SANDBOX=1 to run the web engine without its sandbox");
    }

    // Before the window and the page, so that what the page will need is under way; the work
    // the first paint does not need waits for the page's load (after_page_load).
    if (setup_) {
        if (auto done = setup_(handle); !done) end_failed_start(done.error());
    }

    // From here on a termination signal, whenever it came, is answered as the tray's quit on
    // the event loop's next turn: its "quit" line is queued behind the engine's start that the
    // setup hook queued, so it reaches the engine that start leaves running.
    std::unique_ptr<TerminationSignals> termination;
    if (on_termination_signal_) {
        std::weak_ptr<QtAppHandle> weak = handle;
        termination = std::make_unique<TerminationSignals>([weak, handler = on_termination_signal_] {
            if (auto app = weak.lock()) handler(app);
        });
    }

    // The window is built on the event loop's first turn: a page whose first load began before
    // the loop ran was seen without the script injected at document creation.
    QTimer::singleShot(0, &application, [this, handle] {
        std::weak_ptr<QtAppHandle> weak = handle;
        auto* bridge = new PageBridge(
            [weak, invoke = invoke_](std::string name, std::variant<Json, std::string> args,
                                     std::function<void(Result<Json>)> respond) {
                auto app = weak.lock();
                if (!app || !invoke) return false;
                return invoke(app, std::move(name), std::move(args), std::move(respond));
            },
            [weak](const QString& title) {
                if (auto app = weak.lock()) (void)app->window_operations().set_title(title);
            });
        auto window = std::make_unique<MainWindowWidget>(bridge, window_listener_, handle->window_operations());
        bridge->setParent(window.get());
        MainWindowWidget* shown = window.get();
        handle->attach_window(std::move(window), bridge);
        shown->show();
        shown->raise();
        shown->activateWindow();
        pass_start_gate(StartPoint::PageLoad);

        if (after_page_load_) {
            // Once, when the first load has ended either way or the page's process is gone before.
            auto once = std::make_shared<bool>(false);
            auto run_once = [weak, hook = after_page_load_, once] {
                if (*once) return;
                *once = true;
                auto app = weak.lock();
                if (!app) return;
                if (auto done = hook(app); !done) end_failed_start(done.error());
            };
            QObject::connect(shown->page(), &QWebEnginePage::loadFinished, shown, run_once);
            QObject::connect(shown->page(), &QWebEnginePage::renderProcessTerminated, shown, run_once);
        }
    });

    const int code = QApplication::exec();
    termination.reset();

    handle->tear_down();
    if (guard) guard->release();
    close_gui_thread_queue();
    return code;
}

}  // namespace kelmor::qt
