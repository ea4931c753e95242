/*
 * Builds the chooser callbacks. make goes through the portal on a D-Bus connection and passes it
 * Qt's dialog as the fallback. dialog opens a non-blocking QFileDialog that reports one URL, or an
 * empty one on cancel, and then deletes itself.
 */
#include "sender/ui/item_chooser.h"

#include <QFileDialog>
#include <QStandardPaths>
#include <QWindow>

#include "sender/ui/portal_file_chooser.h"

namespace zephlora {

ItemChooser::Choose ItemChooser::make() {
    return make(QDBusConnection::sessionBus());
}

ItemChooser::Choose ItemChooser::make(QDBusConnection bus) {
    return [bus](QWindow* parent, bool folder, std::function<void(QUrl)> chosen) {
        // The bus is captured by value, so the callback keeps using it after make returns.
        PortalFileChooser::open(bus, parent, folder, QString::fromUtf8(kMessage), std::move(chosen),
                                dialog());
    };
}

ItemChooser::Choose ItemChooser::dialog() {
    return [](QWindow* parent, bool folder, std::function<void(QUrl)> chosen) {
        // The dialog has no widget parent; it is tied to the caller's QWindow further down
        // instead, and WA_DeleteOnClose frees it once it closes.
        auto* dialog =
            new QFileDialog(nullptr, QString::fromUtf8(kMessage),
                            QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
        dialog->setObjectName(QStringLiteral("itemChooser"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(folder ? QFileDialog::Directory : QFileDialog::ExistingFile);
        if (folder)
            dialog->setOption(QFileDialog::ShowDirsOnly);
        dialog->setWindowModality(Qt::WindowModal);
        // winId creates the native window now, so windowHandle is non-null and the transient
        // parent can be set before the dialog opens.
        dialog->winId();
        if (parent && dialog->windowHandle())
            dialog->windowHandle()->setTransientParent(parent);
        // Exactly one answer: the chosen URL, or an empty one when cancelled.
        auto answered = std::make_shared<bool>(false);
        // On accept, urlSelected arrives before finished, so the flag it sets stops finished from
        // also reporting an empty URL.
        QObject::connect(dialog, &QFileDialog::urlSelected, dialog,
                         [chosen, answered](const QUrl& url) {
                             *answered = true;
                             chosen(url);
                         });
        QObject::connect(dialog, &QFileDialog::finished, dialog, [chosen, answered](int) {
            if (!*answered)
                chosen(QUrl());
        });
        dialog->open();
    };
}

}  // namespace zephlora
