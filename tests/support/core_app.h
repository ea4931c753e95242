#pragma once

#include <QCoreApplication>

namespace zephlora::test_support {

// The test program's QCoreApplication, made on first use; nothing is made when an application
// already exists.
inline void coreApplication() {
    if (QCoreApplication::instance() != nullptr)
        return;
    static int argc = 1;
    static char name[] = "zephlora_tests";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

}  // namespace zephlora::test_support
