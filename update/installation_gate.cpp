/*
 * Keeps both pieces of gate state under one mutex. enter() checks the refusal text before the
 * running flag, so a closed gate answers with the refusal even while an installation runs.
 * Otherwise it marks one installation as running until its pass is destroyed.
 */
#include "update/installation_gate.h"

#include "platform/os.h"

namespace kelmor {

std::string previous_executable_kept_error(const std::filesystem::path& old_copy) {
    return "이전 실행파일이 " + lossy_path_text(old_copy) +
           "에만 남아 있어 이번 실행에서는 업데이트를 더 설치하지 않습니다. 런처를 다시 실행한 뒤 시도하세요.";
}

Result<InstallationGate::Pass> InstallationGate::enter() {
    std::lock_guard lock(mutex_);
    if (refusal_) return fail(*refusal_);
    if (running_) return fail(kInstallationAlreadyRunning);
    running_ = true;
    return Pass(*this);
}

void InstallationGate::Pass::close(const std::filesystem::path& old_copy) {
    std::lock_guard lock(gate_->mutex_);
    gate_->refusal_ = previous_executable_kept_error(old_copy);
}

InstallationGate::Pass::~Pass() {
    // A moved-from pass holds null and leaves the running flag to the pass it moved into.
    if (gate_ == nullptr) return;
    std::lock_guard lock(gate_->mutex_);
    gate_->running_ = false;
}

}  // namespace kelmor
