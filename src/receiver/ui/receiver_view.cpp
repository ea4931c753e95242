/*
 * Holds the Shelf window's view state and the invokables QML calls, on top of the Receiver and
 * three children it creates: a ShelfModel, an AutostartEntry and an IncomingModel. `updateShown`
 * derives the shown item from the selected id, falling back to the first row, and reruns on every
 * `shelfChanged`. When the shown item leaves, `rowRemoved` moves the selection to its neighbour.
 * The save notice, the pairing screen and the pending trash confirmation are each a small piece of
 * state with its own change signal. The static helpers describe paths for the previews, mostly by
 * their names' MIME type.
 */
#include "receiver/ui/receiver_view.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QMimeData>
#include <QMimeDatabase>
#include <QUrl>
#include <algorithm>

#include "platform/workspace.h"
#include "receiver/receiver.h"
#include "receiver/ui/autostart_entry.h"
#include "receiver/ui/incoming_model.h"
#include "receiver/ui/pdf_thumbnail.h"
#include "receiver/ui/shelf_model.h"
#include "receiver/ui/shelf_thumbnails.h"

namespace zephlora {

ReceiverView::ReceiverView(Receiver* receiver, QObject* parent)
    : QObject(parent),
      receiver_(receiver),
      model_(new ShelfModel(receiver, this)),
      autostart_(new AutostartEntry(this)),
      incoming_(new IncomingModel(receiver, this)) {
    // After the model has dropped the row (it connected first).
    connect(receiver, &Receiver::itemRemoved, this, &ReceiverView::rowRemoved);
    // Only a successful action with a destination path sets the notice. For example,
    // /home/me/Downloads/a.pdf gives "Saved “a.pdf” to /home/me/Downloads".
    connect(receiver, &Receiver::actionFinished, this,
            [this](const Uuid&, bool success, const QString& path) {
                if (!success || path.isEmpty())
                    return;  // a trash, or a failure the notice tells
                const QFileInfo saved(path);
                savedPath_ = path;
                savedText_ = QStringLiteral("Saved \u201c%1\u201d to %2")
                                 .arg(saved.fileName(), saved.absolutePath());
                emit savedChanged();
            });
    connect(receiver, &Receiver::shelfChanged, this, &ReceiverView::updateShown);
    connect(receiver, &Receiver::placingChanged, this, &ReceiverView::shownItemChanged);
    connect(receiver, &Receiver::pairingChanged, this, &ReceiverView::showPairingChanged);
    updateShown();
}

bool ReceiverView::pairingVisible() const {
    // Both conditions must hold, so a chosen screen stays hidden while the Receiver has no
    // pairing. `pairingChanged` is forwarded as `showPairingChanged`, so QML rereads this.
    return showPairing_ != None && receiver_->hasPairing();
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
    // The selection wins only while its id is still a row. Otherwise the first row is shown, and
    // an empty Shelf leaves the shown id empty.
    if (!selectedID_.isEmpty() && model->indexOf(selectedID_) >= 0) {
        shown = selectedID_;
    } else if (model->count() > 0) {
        shown = model->get(0).value(QStringLiteral("itemId")).toString();
    }
    if (shown != shownID_) {
        shownID_ = shown;
        emit shownIDChanged();
    }
    // Emitted even when the id is unchanged, because the same item's row or fields may have moved
    // with the Shelf.
    emit shownItemChanged();
}

void ReceiverView::select(const QString& id) {
    if (id == selectedID_)
        return;
    selectedID_ = id;
    emit selectedIDChanged();
    updateShown();
}

void ReceiverView::rowRemoved(int row) {
    // A saved or trashed item leaves its place to the next one, not to the top of the list.
    if (shownID_.isEmpty() || model_->indexOf(shownID_) >= 0 || model_->count() == 0)
        return;
    const int next = std::min(row, model_->count() - 1);
    select(model_->get(next).value(QStringLiteral("itemId")).toString());
}

void ReceiverView::moveSelection(int delta) {
    if (model_->count() == 0)
        return;
    // With nothing shown, `shownRow` is -1, so a delta of 1 lands on row 0. Clamping keeps arrow
    // presses at either end on the end row.
    const int row = std::clamp(shownRow() + delta, 0, model_->count() - 1);
    select(model_->get(row).value(QStringLiteral("itemId")).toString());
}

void ReceiverView::copyItem(const QString& id) {
    const QString path = model_->get(model_->indexOf(id)).value(QStringLiteral("path")).toString();
    if (path.isEmpty())
        return;
    const QUrl url = QUrl::fromLocalFile(path);
    // The clipboard takes ownership of the QMimeData handed to `setMimeData`.
    auto* data = new QMimeData;
    data->setUrls({url});
    data->setText(path);
    // GNOME's and its kin's file managers paste this; KDE's, Thunar and PCManFM read the URIs.
    data->setData(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + url.toEncoded());
    QGuiApplication::clipboard()->setMimeData(data);
}

void ReceiverView::dismissSaved() {
    if (savedText_.isEmpty())
        return;
    savedText_.clear();
    savedPath_.clear();
    emit savedChanged();
}

void ReceiverView::showSavedInFolder() {
    if (savedPath_.isEmpty())
        return;
    const QUrl file = QUrl::fromLocalFile(savedPath_);
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(savedPath_).absolutePath());
    // The freedesktop file manager interface selects the copy; without one, the folder opens.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs and a startup id, which is left empty here.
    call << QStringList{file.toString()} << QString();
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, folder] {
        // `deleteLater` rather than `delete`, because the watcher is still inside its own
        // `finished` signal.
        watcher->deleteLater();
        if (watcher->isError() && !workspace::openUrl(folder))
            receiver_->setNotice(QStringLiteral("Couldn\u2019t open the folder."));
    });
}

void ReceiverView::openPairing(PairingScreen screen) {
    // Only the two real screens open; `None` is reached through `closePairing`. Each opening
    // resets `copied_` for the new screen.
    if (screen != IPhone && screen != Mac)
        return;
    showPairing_ = screen;
    copied_ = false;
    emit showPairingChanged();
    emit copiedChanged();
}

void ReceiverView::closePairing() {
    if (showPairing_ == None)
        return;
    showPairing_ = None;
    emit showPairingChanged();
}

void ReceiverView::copyCode() {
    const QString code = receiver_->pairingCode();
    if (code.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(code);
    // `copiedChanged` fires once per opening; further copies only rewrite the clipboard.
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
    // Only one deletion waits at a time: a new request replaces the previous id and name.
    pendingDeletion_ = id;
    pendingDeletionName_ = model->get(row).value(QStringLiteral("name")).toString();
    emit pendingDeletionChanged();
}

void ReceiverView::confirmDeletion() {
    // The id is read before `cancelDeletion` clears it, so the confirmation closes before
    // `trashItem` runs.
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
    // One database, built on first use and shared by all later calls. `MatchExtension` judges by
    // the file name alone.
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
    // `inherits` also matches subtypes, so types derived from text/plain count as text.
    if (mime.inherits(QStringLiteral("text/plain")))
        return QStringLiteral("text");
    if (mime.inherits(QStringLiteral("application/pdf")))
        return QStringLiteral("pdf");
    return QStringLiteral("file");
}

bool ReceiverView::isEmptyFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.size() == 0;
}

int ReceiverView::pdfPageCount(const QString& path) {
    return PdfThumbnail::pageCount(path);
}

QVariantList ReceiverView::folderEntries(const QString& path) {
    // The first level, folders first, then by name as a file manager sorts.
    QDir folder(path);
    const QFileInfoList entries =
        folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                             QDir::DirsFirst | QDir::Name | QDir::IgnoreCase);
    QVariantList rows;
    for (const QFileInfo& entry : entries) {
        // The whole level is still listed and sorted first; only the rows built stop at
        // `kMaxFolderEntries`.
        if (rows.size() == kMaxFolderEntries)
            break;
        // A symlink to a folder is listed as a file and sized by `sizeText` instead of an item
        // count.
        const bool isFolder = entry.isDir() && !entry.isSymLink();
        QString size;
        if (isFolder) {
            const auto count = QDir(entry.filePath())
                                   .entryList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                              QDir::Hidden | QDir::System)
                                   .size();
            // Counts the child's first level with the same filters: a count of 1 gives "1 item",
            // and 4 gives "4 items".
            size = count == 1 ? QStringLiteral("1 item") : QStringLiteral("%1 items").arg(count);
        } else {
            size = sizeText(entry.filePath(), false);
        }
        rows.append(QVariantMap{{QStringLiteral("name"), entry.fileName()},
                                {QStringLiteral("size"), size},
                                {QStringLiteral("isFolder"), isFolder},
                                {QStringLiteral("icon"), iconName(entry.filePath(), isFolder)}});
    }
    return rows;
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
    // Matched by substring of the MIME name, so application/zip, application/x-tar and
    // application/x-compressed-tar all get the archive icon.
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
    return byteCountText(info.size());
}

QString ReceiverView::byteCountText(qint64 bytes) {
    if (bytes == 1)
        return QStringLiteral("1 byte");  // Qt says "1 bytes"
    // For example, 1 234 567 bytes gives "1.2 MB" with one decimal in SI units.
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

}  // namespace zephlora
