#include "app/gui/gui_main.h"

#include <QApplication>
#include <QSystemTrayIcon>

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>

#include "app/gui/single_instance.h"
#include "app/gui/tray.h"
#include "media/ui/transferred_video.h"
#include "receiver/receiver.h"
#include "receiver/ui/shelf_window.h"
#include "ui/appearance.h"

namespace zephlora::gui {

int run(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("zephlora"));
    QApplication::setApplicationName(QStringLiteral("zephlora"));
    QApplication::setApplicationDisplayName(QStringLiteral("zephlora"));
    QApplication::setDesktopFileName(QStringLiteral("zephlora"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/zephlora/assets/zephlora.svg")));
    // The window hides rather than closes; only Quit ends the application.
    QApplication::setQuitOnLastWindowClosed(false);

    SingleInstance instance;
    if (instance.handOffOrListen())
        return 0;

    try {
        Appearance appearance;
        ShelfWindow::prepareApplication();
        TransferredVideo video;  // outlives the Receiver that calls it
        Receiver receiver;
        receiver.setVideo(&video);
        const bool hasTray = QSystemTrayIcon::isSystemTrayAvailable();
        ShelfWindow window(&receiver,
                           hasTray ? ShelfWindow::Style::panel : ShelfWindow::Style::window);
        std::unique_ptr<Tray> tray;
        if (hasTray) {
            tray = std::make_unique<Tray>(&window);
            QObject::connect(tray.get(), &Tray::quitRequested, &app, &QApplication::quit);
        } else {
            // Without a tray the window is the application: closing it quits.
            QApplication::setQuitOnLastWindowClosed(true);
            // Opens in the desktop's colours, unless the portal is slow to say which.
            appearance.whenSettled(std::chrono::milliseconds(300), &window,
                                   [&window] { window.show(); });
        }
        QObject::connect(&window, &ShelfWindow::quitRequested, &app, &QApplication::quit);
        QObject::connect(&instance, &SingleInstance::reopenRequested, &window,
                         [&] { window.show(tray ? tray->icon().geometry() : QRect()); });
        const int code = QApplication::exec();
        receiver.shutdown();
        return code;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}

}  // namespace zephlora::gui
