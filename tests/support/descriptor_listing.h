#pragma once
// A shell command that prints the descriptors its own shell holds, for tests that check what a
// started program inherited.
//
// It runs no other process and opens nothing that stays open: a pipeline or a command
// substitution would make the shell hold that pipe's ends while it lists them. The glob reads
// the folder through a descriptor of its own, which is closed again by the time each name is
// checked, so only what the shell held all along is printed, as "0 1 2 " (glob order).
namespace kelmor::testing {

inline constexpr const char* kListOwnDescriptors =
    "for fd in /proc/$$/fd/*; do [ -h \"$fd\" ] && printf '%s ' \"${fd##*/}\"; done; echo";

}  // namespace kelmor::testing
