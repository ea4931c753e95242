#pragma once

#include <stdlib.h>

#include <QApplication>

#include "receiver/ui/shelf_window.h"

namespace zephlora::test_support {

// The one application of a GUI test program, made on first use: offscreen and software-rendered
// unless the caller chose otherwise (Xvfb, say).
inline QApplication* guiApplication() {
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        ::setenv("QT_QUICK_BACKEND", "software", 0);
        ::setenv("ZEPHLORA_DNSSD", "embedded", 1);
        static int argc = 1;
        static char name[] = "zephlora_gui_tests";
        static char* argv[] = {name, nullptr};
        auto* created = new QApplication(argc, argv);
        QApplication::setOrganizationName(QStringLiteral("zephlora"));
        QApplication::setApplicationName(QStringLiteral("zephlora"));
        ShelfWindow::prepareApplication();
        return created;
    }();
    return app;
}

}  // namespace zephlora::test_support
