#pragma once
// Waiting in tests for something that is bound to happen, without guessing how long it takes.
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "platform/task_runtime.h"

namespace kelmor::testing {

// The bound of every wait here: long enough for any machine, only there so a broken run ends.
inline constexpr std::chrono::seconds kHangBound{60};

// Whether the condition comes true within the bound.
template <class Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + kHangBound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A job's answer, or nothing when it has not come within the bound (the job goes on alone).
template <class T>
std::optional<Result<T>> join_within(Join<T> join) {
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto answer = promise->get_future();
    std::thread([join, promise]() mutable { promise->set_value(join.join()); }).detach();
    if (answer.wait_for(kHangBound) != std::future_status::ready) return std::nullopt;
    return answer.get();
}

}  // namespace kelmor::testing
