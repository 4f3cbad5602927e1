#pragma once
// The operations on window `main` that the subsystems may ask for. The Qt window shell
// implements them (platform/qt); tests record them.
#include "platform/result.h"

namespace kelmor {

// Window `main`, found by its label. Each operation may fail; callers mostly ignore failures.
class MainWindow {
public:
    virtual ~MainWindow() = default;
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> unminimize() = 0;
    virtual Result<void> set_focus() = 0;
};

}  // namespace kelmor
