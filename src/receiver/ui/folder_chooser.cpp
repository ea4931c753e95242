#include "receiver/ui/folder_chooser.h"

#include <QFileDialog>

#include "receiver/receiver.h"

namespace zephlora {

FolderChooser::~FolderChooser() {
    delete dialog_.data();
}

void FolderChooser::show(Receiver* receiver) {
    if (!dialog_) {
        dialog_ = new QFileDialog(nullptr, QString::fromUtf8(kMessage), receiver->folder());
        dialog_->setObjectName(QStringLiteral("saveFolderChooser"));
        dialog_->setAttribute(Qt::WA_DeleteOnClose);
        // Never under the Shelf, which stays on top as the tray's panel.
        dialog_->setWindowFlag(Qt::WindowStaysOnTopHint);
        dialog_->setAcceptMode(QFileDialog::AcceptOpen);
        dialog_->setFileMode(QFileDialog::Directory);
        dialog_->setOption(QFileDialog::ShowDirsOnly);
        dialog_->setLabelText(QFileDialog::Accept, QString::fromUtf8(kPrompt));
        // Qt's own chooser reports the choice as a path only; the desktop's as both.
        QObject::connect(dialog_, &QFileDialog::fileSelected,
                         [target = QPointer<Receiver>(receiver)](const QString& path) {
                             if (target && !path.isEmpty())
                                 target->setSaveFolder(path);
                         });
    }
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
}

}  // namespace zephlora
