#include "platform/qt/gui_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace kelmor::qt {
namespace {

std::mutex queue_mutex;
QObject* receiver = nullptr;  // lives on the GUI thread while the queue is open

struct Waiter {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool finished = false;
    bool ran = false;
};

}  // namespace

void open_gui_thread_queue() {
    std::lock_guard lock(queue_mutex);
    if (!receiver) receiver = new QObject();
}

void close_gui_thread_queue() {
    QObject* old = nullptr;
    {
        std::lock_guard lock(queue_mutex);
        old = receiver;
        receiver = nullptr;
    }
    // Jobs still queued for it are discarded with it; their waiters are released below.
    delete old;
}

bool on_gui_thread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

bool post_to_gui_thread(std::function<void()> job) {
    std::lock_guard lock(queue_mutex);
    if (!receiver) return false;
    return QMetaObject::invokeMethod(receiver, std::move(job), Qt::QueuedConnection);
}

bool run_on_gui_thread_and_wait(std::function<void()> job) {
    if (on_gui_thread()) {
        job();
        return true;
    }
    auto waiter = std::make_shared<Waiter>();
    // The guard marks the waiter finished even when the queued job is destroyed unrun.
    struct Release {
        std::shared_ptr<Waiter> waiter;
        ~Release() {
            if (!waiter) return;
            {
                std::lock_guard lock(waiter->mutex);
                waiter->finished = true;
            }
            waiter->done_changed.notify_all();
        }
    };
    auto release = std::make_shared<Release>();
    release->waiter = waiter;
    bool queued = post_to_gui_thread([job = std::move(job), release, waiter]() mutable {
        job();
        std::lock_guard lock(waiter->mutex);
        waiter->ran = true;
    });
    release.reset();
    if (!queued) return false;
    std::unique_lock lock(waiter->mutex);
    waiter->done_changed.wait(lock, [&] { return waiter->finished; });
    return waiter->ran;
}

}  // namespace kelmor::qt
