/*
 * Records what the code under test asks of the application handle, keeping each list or counter
 * behind one mutex so worker threads and the test can use it at once. emit, request_exit and
 * request_restart also wake changed_, on which wait_for_events and wait_for_end sleep. The
 * single-instance counters only count and wake nobody. Every reader returns a copy taken under the
 * lock.
 */
#include "tests/support/fake_app.h"

namespace kelmor::testing {

std::vector<std::string> RecordingWindow::calls() {
    std::lock_guard lock(mutex_);
    return calls_;
}

Result<void> RecordingWindow::record(const char* op) {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(op);
    return {};
}

Result<void> FakeOpener::open(const std::string& target) {
    {
        std::lock_guard lock(mutex_);
        opened_.push_back(target);
    }
    // The target is recorded before behaviour runs, and behaviour runs outside the lock, so an
    // open that fails is still listed in opened().
    return behaviour(target);
}

std::vector<std::string> FakeOpener::opened() {
    std::lock_guard lock(mutex_);
    return opened_;
}

std::optional<std::string> FakeFolderPicker::pick_folder(const std::string& title) {
    titles.push_back(title);
    // Every call returns the same preset answer, whatever the title.
    return answer;
}

FakeApp::FakeApp() {
    // These are fixed defaults that a test can overwrite through config before use.
    config.version = "1.3.7";
    config.account_service_base_url = "http://127.0.0.1:9";
    config.update_manifest_url = "http://127.0.0.1:9/launcher/portable-latest.json";
    config.google_client_id = "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com";
    config.google_authorization_endpoint = "http://127.0.0.1:9/o/oauth2/v2/auth";
}

void FakeApp::emit(const std::string& event, const Json& payload) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back({event, payload});
    }
    // The notify comes after the lock is released, so a woken waiter can take the mutex straight
    // away.
    changed_.notify_all();
}

void FakeApp::request_exit(int code) {
    {
        std::lock_guard lock(mutex_);
        exit_codes_.push_back(code);
    }
    changed_.notify_all();
}

void FakeApp::request_restart() {
    {
        std::lock_guard lock(mutex_);
        ++restarts_;
    }
    changed_.notify_all();
}

void FakeApp::release_single_instance() {
    std::lock_guard lock(mutex_);
    ++releases_;
}

std::vector<EmittedEvent> FakeApp::events() {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<int> FakeApp::exit_codes() {
    std::lock_guard lock(mutex_);
    return exit_codes_;
}

int FakeApp::restarts() {
    std::lock_guard lock(mutex_);
    return restarts_;
}

int FakeApp::single_instance_releases() {
    std::lock_guard lock(mutex_);
    return releases_;
}

bool FakeApp::wait_for_end(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Either an exit code or a restart ends the wait. The predicate is checked before sleeping, so
    // a call made after the event returns true at once.
    return changed_.wait_for(lock, timeout, [&] { return !exit_codes_.empty() || restarts_ > 0; });
}

void FakeApp::reclaim_single_instance() {
    std::lock_guard lock(mutex_);
    ++reclaims_;
}

int FakeApp::single_instance_reclaims() {
    std::lock_guard lock(mutex_);
    return reclaims_;
}

bool FakeApp::wait_for_events(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return events_.size() >= n; });
}

}  // namespace kelmor::testing
