/*
 * Starts the tray application. It checks the display and configures QApplication. Then it either
 * hands its request to an instance that is already running and exits, or it builds the receiver,
 * its panels, the send windows, the Shelf window, the arrival notifier and, when a system tray
 * exists, the tray icon. Requests from the notifier, the arrival panel and the single-instance
 * socket all go through one showShelf helper, which uses the tray when there is one. Every object
 * is a local of the try block and is declared after what it depends on; the receiver is shut down
 * once the event loop returns.
 */
#include "app/gui/gui_main.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>

#include "app/gui/arrival_notifier.h"
#include "app/gui/display_check.h"
#include "app/gui/single_instance.h"
#include "app/gui/tray.h"
#include "handoff/ui/arrival_panel.h"
#include "handoff/ui/live_drag_panel.h"
#include "media/ui/transferred_video.h"
#include "receiver/receiver.h"
#include "receiver/receiver_takeover.h"
#include "receiver/ui/receiver_view.h"
#include "receiver/ui/shelf_window.h"
#include "receiver/ui/video_thumbnail.h"
#include "sender/ui/send_window.h"
#include "ui/appearance.h"

namespace zephlora::gui {

int run(int argc, char** argv, const QList<QUrl>& open, MacSender::Destination destination) {
    // Checked before QApplication is constructed, because Qt would abort without a display.
    if (const QString missing = missingDisplay(); !missing.isEmpty()) {
        std::fprintf(stderr, "%s\n", missing.toLocal8Bit().constData());
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("zephlora"));
    QApplication::setApplicationName(QStringLiteral("zephlora"));
    QApplication::setApplicationDisplayName(QStringLiteral("zephlora"));
    QApplication::setDesktopFileName(QStringLiteral("zephlora"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/zephlora/assets/zephlora.svg")));
    // The window hides rather than closes; only Quit ends the application.
    QApplication::setQuitOnLastWindowClosed(false);

    SingleInstance instance;
    // True means a running instance took the request or the files, so this process ends with 0.
    if (instance.handOffOrListen(open, destination))
        return 0;

    try {
        Appearance appearance;
        ShelfWindow::prepareApplication();
        TransferredVideo video;  // outlives the Receiver that calls it
        Receiver receiver(Receiver::Options{.startImmediately = false});
        receiver.setVideo(&video);
        auto arrival = std::make_unique<ArrivalPanel>();
        // The reference is taken before ownership moves into the receiver, which keeps the panel
        // alive for as long as the receiver exists.
        ArrivalPanel& arrivalPanel = *arrival;
        receiver.setPanels(std::move(arrival), std::make_unique<LiveDragPanel>());
        ReceiverTakeover takeover(&receiver);
        takeover.begin();
        SendWindow::prepareApplication();
        // Each of the three senders gets its own artwork maker.
        for (MacSender* sender :
             {&receiver.sender(), &receiver.macSender(), &receiver.windowsSender()}) {
            SendWindow::attach(*sender,
                               std::make_shared<CardArtworkMaker>(VideoThumbnail::forSending()));
        }
        // Tray availability picks the Shelf's style: a panel shown beside the tray icon, or an
        // ordinary window.
        const bool hasTray = QSystemTrayIcon::isSystemTrayAvailable();
        ShelfWindow window(&receiver,
                           hasTray ? ShelfWindow::Style::panel : ShelfWindow::Style::window);
        ArrivalNotifier notifier(&receiver);
        notifier.follow(arrivalPanel);
        // Following the window's visibility keeps the notifier quiet, and the unseen count at
        // zero, while the Shelf is on screen.
        QObject::connect(window.window(), &QWindow::visibleChanged, &notifier,
                         [&] { notifier.setShelfVisible(window.isVisible()); });
        std::unique_ptr<Tray> tray;
        // tray is captured by reference and assigned later, so the check is made at call time, not
        // when the lambda is created.
        const auto showShelf = [&] {
            if (tray)
                tray->showShelf();
            else
                window.show();
        };
        if (hasTray) {
            tray = std::make_unique<Tray>(&window, &receiver, &notifier);
            QObject::connect(tray.get(), &Tray::quitRequested, &app, &QApplication::quit);
        } else {
            // Without a tray, closing the window only hides it: the app goes on receiving,
            // starting zephlora again shows it, and its menu's Quit ends it.
            // Opens in the desktop's colours, unless the portal is slow to say which.
            appearance.whenSettled(std::chrono::milliseconds(300), &window,
                                   [&window] { window.show(); });
        }
        QObject::connect(&notifier, &ArrivalNotifier::showShelfRequested, &window,
                         [&](const QString& id) {
                             // The item is selected before the Shelf is shown, so it is already
                             // highlighted when the window appears.
                             window.view()->select(id);
                             showShelf();
                         });
        QObject::connect(&window, &ShelfWindow::quitRequested, &app, &QApplication::quit);
        // "Show in Shelf" on an arrival's notification.
        QObject::connect(&arrivalPanel, &ArrivalPanel::showShelfRequested, &window, showShelf);
        // Opening the application again brings up the phone's send window; files opened with
        // it are prepared there. Without a tray it is also the only way back to a closed Shelf.
        QObject::connect(&instance, &SingleInstance::reopenRequested, &receiver, [&] {
            if (!tray)
                window.show();
            receiver.sender().show();
        });
        // Any destination other than Mac or Windows, including Duo, goes to the phone's sender.
        const auto senderFor = [&](MacSender::Destination to) -> MacSender& {
            return to == MacSender::Destination::Mac       ? receiver.macSender()
                   : to == MacSender::Destination::Windows ? receiver.windowsSender()
                                                           : receiver.sender();
        };
        QObject::connect(&instance, &SingleInstance::openRequested, &receiver,
                         [&](const QList<QUrl>& urls, MacSender::Destination to) {
                             senderFor(to).openFiles(urls);
                         });
        if (!open.isEmpty())
            QTimer::singleShot(0, &receiver, [&] { senderFor(destination).openFiles(open); });
        const int code = QApplication::exec();
        // Runs after the event loop ends and before the locals are destroyed in reverse order.
        receiver.shutdown();
        return code;
    } catch (const std::exception& error) {
        // Any std::exception thrown while building or running ends the process with exit code 1
        // and its message on stderr.
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}

}  // namespace zephlora::gui
