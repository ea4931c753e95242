#pragma once

#include <cstdlib>
#include <string>

namespace zephlora::test_support {

// Runs ffmpeg quietly with `arguments` (test videos are made on the spot); false when ffmpeg is
// missing or fails, so that a test can skip.
inline bool ffmpeg(const std::string& arguments) {
    static const bool present = std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
    return present &&
           std::system(
               ("ffmpeg -nostdin -loglevel error -y " + arguments + " >/dev/null 2>&1").c_str()) ==
               0;
}

}  // namespace zephlora::test_support
