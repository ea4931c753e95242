#pragma once

namespace zephlora::gui {

// The tray application: `zephlora` without arguments. Returns the exit code.
int run(int argc, char** argv);

}  // namespace zephlora::gui
