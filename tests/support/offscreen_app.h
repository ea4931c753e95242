#pragma once

#include <QGuiApplication>

namespace zephlora::test_support {

// The test program's QGuiApplication, made on first use: on the offscreen platform unless the
// run chose another (Xvfb, say). Nothing is made when an application already exists.
inline void offscreenGuiApplication() {
    if (QCoreApplication::instance() != nullptr)
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "zephlora_tests";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
}

}  // namespace zephlora::test_support
