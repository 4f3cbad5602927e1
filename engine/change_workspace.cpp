#include "engine/change_workspace.h"

namespace kelmor {

Result<std::optional<std::string>> change_workspace(EngineState&, FolderPicker&) {
    return fail("아직 지원하지 않는 명령입니다: change_workspace");
}

}  // namespace kelmor
