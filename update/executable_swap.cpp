/*
 * Replaces the running executable with new bytes and restarts it: swap_executable writes the bytes
 * to a per-process update file beside the executable, checks it still exists, renames the
 * executable to a per-process old copy, renames the update into its place, starts it and exits.
 * Path, pid, renames, start and exit go through SwapEnvironment callables, which of_this_process
 * fills with real ones; optional hooks run between steps. A failure returns text and, where the
 * previous executable survives only under the old name, that path.
 */
#include "update/executable_swap.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/os.h"
#include "update/leftovers.h"

namespace kelmor {

SwapEnvironment SwapEnvironment::of_this_process() {
    SwapEnvironment env;
    env.current_exe = [] { return kelmor::current_exe(); };
    env.pid = [] { return kelmor::current_pid(); };
    env.rename = [](const std::filesystem::path& from, const std::filesystem::path& to) {
        std::error_code error;
        std::filesystem::rename(from, to, error);
        return error;
    };
    env.start = [](const std::filesystem::path& program) { return spawn_detached(program.string(), {}); };
    // _Exit ends at once, without atexit handlers or static destructors.
    env.exit_process = [](int code) { std::_Exit(code); };
    return env;
}

std::string restart_failed_error(const std::string& start_error) {
    return "재시작 실패(교체는 완료 — 수동 재실행하면 새 버전): " + start_error;
}

std::expected<void, SwapFailure> swap_executable(std::string bytes, const SwapEnvironment& env) {
    const auto failure = [](std::string text, std::filesystem::path previous_only_at = {}) {
        return std::unexpected(SwapFailure{std::move(text), std::move(previous_only_at)});
    };
    const auto exe = env.current_exe();
    if (!exe) return failure("현재 exe 경로 확인 실패: " + exe.error());
    if (!exe->has_parent_path()) return failure("exe 부모 경로 없음");
    const std::filesystem::path dir = exe->parent_path();
    const std::string pid = std::to_string(env.pid());
    // The pid in the name keeps two launchers in one folder from sharing the file.
    const std::filesystem::path update = dir / (std::string(kUpdateFilePrefix) + pid + std::string(kLeftoverSuffix));

    const auto written = write_whole_file(update, bytes, /*executable=*/true);
    if (!written) {
        // What was written of it would take the space that a later attempt needs, on a disk
        // that is likely full already. unlink never takes a folder of that name away.
        (void)::unlink(update.c_str());
        return failure("임시 파일 쓰기 실패(" + lossy_path_text(update) + "): " + written.error());
    }
    bytes = std::string();  // the file holds them now
    if (env.after_update_written) env.after_update_written(update);

    std::error_code missing;
    if (!std::filesystem::exists(std::filesystem::symlink_status(update, missing)) || missing) {
        return failure(
            "임시 업데이트 파일이 쓰기 직후 사라짐 — 백신(실시간 검사)이 삭제한 것으로 보입니다. 백신 예외 목록에 런처 "
            "폴더를 추가한 뒤 다시 시도하세요.");
    }

    const std::filesystem::path old = dir / (std::string(kOldCopyPrefix) + pid + std::string(kLeftoverSuffix));
    std::error_code ignored;
    // Clears a copy left under the same name, so the rename below finds its target free.
    std::filesystem::remove(old, ignored);

    if (const auto error = env.rename(*exe, old)) return failure("실행파일 개명 실패: " + os_error_text(error));
    if (const auto error = env.rename(update, *exe)) {
        // The rollback is attempted once; the text is the same whether it worked or not.
        const bool rolled_back = !env.rename(old, *exe);
        return failure("새 파일 배치 실패(원본 롤백함): " + os_error_text(error),
                       rolled_back ? std::filesystem::path() : old);
    }

    if (env.before_start) env.before_start();
    if (const auto started = env.start(*exe); !started) {
        if (env.after_failed_start) env.after_failed_start();
        // The new executable is in place; old holds the previous one and is reported as its only
        // copy.
        return failure(restart_failed_error(started.error()), old);
    }
    env.exit_process(0);
    return {};
}

}  // namespace kelmor
