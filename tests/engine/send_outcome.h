#pragma once
// An engine command's outcome in line: the commands answer through their completion, and a
// test that goes on only once a line is written waits for that answer here.
#include <future>
#include <memory>
#include <utility>

#include "engine/engine_commands.h"
#include "tests/support/eventually.h"

namespace kelmor::testing {

// Sends with command(state, args..., done), e.g. outcome_of(list_orgs, state), and answers
// what done received; a failure of its own when nothing came within the hang bound.
template <class Command, class... Args>
Result<void> outcome_of(Command command, EngineState& state, Args&&... args) {
    auto answered = std::make_shared<std::promise<Result<void>>>();
    auto outcome = answered->get_future();
    command(state, std::forward<Args>(args)...,
            [answered](Result<void> result) { answered->set_value(std::move(result)); });
    if (outcome.wait_for(kHangBound) != std::future_status::ready) return fail("no outcome within the hang bound");
    return outcome.get();
}

}  // namespace kelmor::testing
