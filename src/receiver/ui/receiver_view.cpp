#include "receiver/ui/receiver_view.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QMimeDatabase>

#include "receiver/receiver.h"
#include "receiver/ui/shelf_model.h"
#include "receiver/ui/shelf_thumbnails.h"

namespace zephlora {

ReceiverView::ReceiverView(Receiver* receiver, QObject* parent)
    : QObject(parent), receiver_(receiver), model_(new ShelfModel(receiver, this)) {
    connect(receiver, &Receiver::shelfChanged, this, &ReceiverView::updateShown);
    connect(receiver, &Receiver::placingChanged, this, &ReceiverView::shownItemChanged);
    connect(receiver, &Receiver::pairingChanged, this, &ReceiverView::showPairingChanged);
    updateShown();
}

QObject* ReceiverView::receiverObject() const {
    return receiver_;
}

QObject* ReceiverView::shelfModel() const {
    return model_;
}

bool ReceiverView::pairingVisible() const {
    return showPairing_ != none && receiver_->hasPairing();
}

int ReceiverView::shownRow() const {
    if (shownID_.isEmpty())
        return -1;
    return model_->indexOf(shownID_);
}

QVariantMap ReceiverView::shownItem() const {
    return model_->get(shownRow());
}

void ReceiverView::updateShown() {
    const ShelfModel* model = model_;
    QString shown;
    if (!selectedID_.isEmpty() && model->indexOf(selectedID_) >= 0) {
        shown = selectedID_;
    } else if (model->count() > 0) {
        shown = model->get(0).value(QStringLiteral("itemId")).toString();
    }
    if (shown != shownID_) {
        shownID_ = shown;
        emit shownIDChanged();
    }
    emit shownItemChanged();
}

void ReceiverView::select(const QString& id) {
    if (id == selectedID_)
        return;
    selectedID_ = id;
    emit selectedIDChanged();
    updateShown();
}

void ReceiverView::openPairing(int screen) {
    if (screen != iPhone && screen != mac)
        return;
    showPairing_ = screen;
    copied_ = false;
    emit showPairingChanged();
    emit copiedChanged();
}

void ReceiverView::closePairing() {
    if (showPairing_ == none)
        return;
    showPairing_ = none;
    emit showPairingChanged();
}

void ReceiverView::copyCode() {
    const QString code = receiver_->pairingCode();
    if (code.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(code);
    if (!copied_) {
        copied_ = true;
        emit copiedChanged();
    }
}

void ReceiverView::requestDeletion(const QString& id) {
    const ShelfModel* model = model_;
    const int row = model->indexOf(id);
    if (row < 0)
        return;
    pendingDeletion_ = id;
    pendingDeletionName_ = model->get(row).value(QStringLiteral("name")).toString();
    emit pendingDeletionChanged();
}

void ReceiverView::confirmDeletion() {
    const QString id = pendingDeletion_;
    cancelDeletion();
    if (!id.isEmpty())
        receiver_->trashItem(id);
}

void ReceiverView::cancelDeletion() {
    if (pendingDeletion_.isEmpty())
        return;
    pendingDeletion_.clear();
    pendingDeletionName_.clear();
    emit pendingDeletionChanged();
}

namespace {
QMimeType mimeByName(const QString& path) {
    static const QMimeDatabase database;
    return database.mimeTypeForFile(QFileInfo(path).fileName(), QMimeDatabase::MatchExtension);
}
}  // namespace

QString ReceiverView::previewKind(const QString& path) {
    const QMimeType mime = mimeByName(path);
    if (mime.name().startsWith(QLatin1String("image/")))
        return QStringLiteral("image");
    if (mime.name().startsWith(QLatin1String("video/")))
        return QStringLiteral("video");
    if (mime.inherits(QStringLiteral("text/plain")))
        return QStringLiteral("text");
    return QStringLiteral("file");
}

bool ReceiverView::hasThumbnail(const QString& path) {
    return ShelfThumbnails::kindOf(path) != ShelfThumbnails::Kind::none;
}

QString ReceiverView::iconName(const QString& path, bool isFolder) {
    if (isFolder)
        return QStringLiteral("folder");
    const QMimeType mime = mimeByName(path);
    const QString name = mime.name();
    if (name.startsWith(QLatin1String("image/")))
        return QStringLiteral("file-image");
    if (name.startsWith(QLatin1String("video/")))
        return QStringLiteral("file-video");
    if (name.startsWith(QLatin1String("audio/")))
        return QStringLiteral("music");
    if (mime.inherits(QStringLiteral("text/plain")))
        return QStringLiteral("file-text");
    if (name.contains(QLatin1String("zip")) || name.contains(QLatin1String("tar")) ||
        name.contains(QLatin1String("compressed")) || name.contains(QLatin1String("archive")))
        return QStringLiteral("file-archive");
    return QStringLiteral("file");
}

QString ReceiverView::sizeText(const QString& path, bool isFolder) {
    if (isFolder)
        return QStringLiteral("Folder");
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    if (info.size() == 1)
        return QStringLiteral("1 byte");  // Qt says "1 bytes"
    return QLocale().formattedDataSize(info.size(), 1, QLocale::DataSizeSIFormat);
}

}  // namespace zephlora
