#include "platform/start_gate.h"

namespace kelmor {
namespace {

StartGate g_gate = nullptr;  // set before main, read afterwards only

}  // namespace

void set_start_gate(StartGate gate) { g_gate = gate; }

void pass_start_gate(StartPoint point) {
    if (g_gate != nullptr) g_gate(point);
}

}  // namespace kelmor
