#include "update/update_commands.h"

namespace kelmor {

// Interim bodies until the self-update lands.
Result<std::optional<std::string>> check_update(AppHandle&) {
    return fail("아직 지원하지 않는 명령입니다: check_update");
}
Result<void> install_update(const AppHandlePtr&) { return fail("아직 지원하지 않는 명령입니다: install_update"); }

}  // namespace kelmor
