#include "media/ui/shelf_drag_handle.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusUnixFileDescriptor>
#include <QDrag>
#include <QEventLoop>
#include <QGuiApplication>
#include <QIcon>
#include <QMimeData>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <string>
#include <system_error>

#include "media/file_export.h"
#include "media/ui/direct_save.h"
#include "platform/background.h"
#include "platform/files.h"
#include "platform/job_queue.h"
#include "platform/main_thread.h"
#include "platform/open_files.h"
#include "protocol/names.h"

namespace zephlora {

namespace fs = std::filesystem;

// The outcome of one export, made on the export queue.
struct ShelfDragHandle::Export {
    fs::path folder;  // the drag's private folder; empty when the export failed
    fs::path url;     // the copy inside it
    QByteArray portalKey;
    QString error;  // why it failed
};

// What a direct save did: where the item went, or why it could not go there. The drag returns
// at the drop, before a direct-save target asks for the item, so this outlives it.
struct ShelfDragHandle::DirectSaveOutcome {
    std::optional<fs::path> placedAt;
    QString error;
    std::optional<unsigned> sourceWindow;  // where the proposed name was set
    bool settled = false;                  // reported; later requests are turned away
    std::function<void()> onSaved;
};

namespace {

// One copy at a time, in the order the drags asked for them. Removals still waiting when the
// program ends run before it does, so no copy is left behind.
JobQueue& exportQueue() {
    static JobQueue queue(ShelfDragHandle::kExportQueueName, 1, JobQueue::AtEnd::finish);
    return queue;
}

void enqueue(std::function<void()> work) {
    exportQueue().post([work = std::move(work)](std::stop_token) { work(); });
}

// The document portal's file transfer lets sandboxed programs take the drop: the key is what
// they pass back to the portal to be granted the file.
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Documents");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/documents");
const QString kPortalInterface = QStringLiteral("org.freedesktop.portal.FileTransfer");
constexpr int kPortalTimeoutMs = 3000;

QDBusMessage portalCall(const QString& method, const QVariantList& arguments) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalInterface, method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, kPortalTimeoutMs);
}

void stopPortalTransfer(const QByteArray& key) {
    if (key.isEmpty() || !QDBusConnection::sessionBus().isConnected())
        return;
    portalCall(QStringLiteral("StopTransfer"), {QString::fromUtf8(key.constData())});
}

// Registers the copy with the portal; an empty key when there is no portal to ask, as on most
// X11 desktops, or it refuses. Blocking: runs on the export queue.
QByteArray startPortalTransfer(const fs::path& url) {
    static const bool registered = [] {
        qDBusRegisterMetaType<QList<QDBusUnixFileDescriptor>>();
        return true;
    }();
    (void)registered;
    if (!QDBusConnection::sessionBus().isConnected())
        return {};
    const QDBusMessage started = portalCall(
        QStringLiteral("StartTransfer"),
        {QVariantMap{{QStringLiteral("writable"), false}, {QStringLiteral("autostop"), true}}});
    if (started.type() != QDBusMessage::ReplyMessage || started.arguments().isEmpty())
        return {};
    const QString key = started.arguments().constFirst().toString();
    if (key.isEmpty())
        return {};
    // GTK, the main taker of this type, reads the key as a NUL-terminated string.
    QByteArray data = key.toUtf8();
    data.append('\0');
    const int fd = ::open(url.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        stopPortalTransfer(data);
        return {};
    }
    QDBusUnixFileDescriptor descriptor(fd);  // keeps a duplicate
    ::close(fd);
    const QDBusMessage added = portalCall(
        QStringLiteral("AddFiles"),
        {key, QVariant::fromValue(QList<QDBusUnixFileDescriptor>{descriptor}), QVariantMap{}});
    if (added.type() != QDBusMessage::ReplyMessage) {
        stopPortalTransfer(data);
        return {};
    }
    return data;
}

// Copies the item into a new private folder below `root`. Runs on the export queue. A failure
// leaves nothing behind.
ShelfDragHandle::Export exportItem(const fs::path& source, const std::string& name,
                                   const fs::path& root) {
    ShelfDragHandle::Export result;
    try {
        files::createDirectories(root, 0700);
        std::string folder = (root / "drag-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr) {
            const int error = errno;
            throw std::system_error(error, std::generic_category(),
                                    "Couldn\u2019t create a folder in " + root.string());
        }
        result.folder = folder;
        result.url = result.folder / name;
        file_export::exportCopy(source, result.url);
    } catch (...) {
        if (!result.folder.empty())
            files::removeAllQuietly(result.folder);
        result.folder.clear();
        result.url.clear();
        result.error = describe(std::current_exception());
        return result;
    }
    result.portalKey = startPortalTransfer(result.url);
    return result;
}

// Ends the copy's portal transfer and removes it. Runs on the export queue.
void removeCopy(const ShelfDragHandle::Export& result) {
    stopPortalTransfer(result.portalKey);
    files::removeAllQuietly(result.folder);
}

// Removes a copy no drop target took, on the queue, after any export still running.
void discard(const ShelfDragHandle::Export& result) {
    enqueue([result] { removeCopy(result); });
}

// A drop target that took the file URI may read the copy well after the drop: a file manager
// copies in the background, perhaps after asking whether to replace a file of that name. The
// copy goes once the grace period has passed and no other process holds anything in it open.
void discardWhenUnused(const ShelfDragHandle::Export& result, int waitMs, int recheckMs) {
    QTimer::singleShot(waitMs, qApp, [result, recheckMs] {
        enqueue([result, recheckMs] {
            if (open_files::heldElsewhere(result.folder)) {
                postToMainThread(
                    [result, recheckMs] { discardWhenUnused(result, recheckMs, recheckMs); });
                return;
            }
            removeCopy(result);
        });
    });
}

// Runs `work` on the export queue and waits for it with the window still drawn; user input waits.
// The wait cannot become a callback: the target's request for the file is answered by what this
// returns, inside the platform drag, and the answer must say whether the file is in place.
void runOnExportQueue(const std::function<void()>& work) {
    QEventLoop loop;
    enqueue([&loop, &work] {
        work();
        postToMainThread([&loop] { loop.quit(); });
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// A direct-save target asked for the item at the URI it wrote into the drag's property. The
// copy made for the drag moves there when it can; across file systems the item is exported from
// the Shelf instead. An existing file there is never replaced.
QByteArray saveDirectly(const fs::path& source, const ShelfDragHandle::Export& copy,
                        ShelfDragHandle::DirectSaveOutcome& outcome) {
    if (outcome.placedAt)
        return "S";
    if (outcome.settled)
        return "F";  // too late: the drop was reported as taken through the file URI
    const std::optional<unsigned> window = direct_save::dragSourceWindow();
    if (!window)
        return "F";
    const std::optional<fs::path> destination = direct_save::destinationFromUri(
        direct_save::readProperty(*window), QSysInfo::machineHostName());
    if (!destination)
        return "F";  // not a place on this computer: the target can still read the file URI
    runOnExportQueue([&] {
        try {
            try {
                files::renameNoReplace(copy.url, *destination);
                files::syncPath(destination->parent_path());
            } catch (const std::system_error& error) {
                if (error.code() != std::errc::cross_device_link)
                    throw;
                file_export::exportCopy(source, *destination);
            }
            outcome.placedAt = *destination;
        } catch (...) {
            outcome.error = describe(std::current_exception());
        }
    });
    if (outcome.onSaved)
        QTimer::singleShot(0, qApp, outcome.onSaved);
    return outcome.placedAt ? "S" : "E";
}

}  // namespace

ShelfDragHandle::ShelfDragHandle(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAcceptedMouseButtons(Qt::LeftButton);
    setCursor(Qt::OpenHandCursor);
    setAntialiasing(true);
}

ShelfDragHandle::~ShelfDragHandle() {
    setBusy(false);
}

void ShelfDragHandle::setItemId(const QString& id) {
    if (id == itemId_)
        return;
    itemId_ = id;
    emit itemChanged();
}

void ShelfDragHandle::setPayloadPath(const QString& path) {
    if (path == payloadPath_)
        return;
    payloadPath_ = path;
    emit itemChanged();
}

void ShelfDragHandle::setName(const QString& name) {
    if (name == name_)
        return;
    name_ = name;
    emit itemChanged();
}

void ShelfDragHandle::setIsFolder(bool isFolder) {
    if (isFolder == isFolder_)
        return;
    isFolder_ = isFolder;
    emit itemChanged();
}

void ShelfDragHandle::setColor(const QColor& color) {
    if (color == color_)
        return;
    color_ = color;
    emit colorChanged();
    update();
}

QString ShelfDragHandle::toolTip() const {
    return QStringLiteral("Drag ") + name_ + QStringLiteral(" to the file manager");
}

fs::path ShelfDragHandle::exportRoot() {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return fs::path(cache.toStdString()) / "zephlora" / "Drag-outs";
}

QMimeData* ShelfDragHandle::mimeData(const fs::path& url, const QByteArray& portalKey,
                                     direct_save::MimeData::Save save) {
    QMimeData* data = save ? new direct_save::MimeData(std::move(save)) : new QMimeData;
    data->setUrls({QUrl::fromLocalFile(QString::fromStdString(url.string()))});
    if (!portalKey.isEmpty())
        data->setData(QString::fromLatin1(kPortalMimeType), portalKey);
    return data;
}

void ShelfDragHandle::paint(QPainter* painter) {
    // Three horizontal lines, inset 5 points from the sides and 6 from top and bottom.
    const QRectF area = boundingRect().adjusted(5, 6, -5, -6);
    if (area.width() <= 0 || area.height() <= 0)
        return;
    QPen pen(color_, 1.5, Qt::SolidLine, Qt::RoundCap);
    painter->setPen(pen);
    painter->setRenderHint(QPainter::Antialiasing);
    for (int line = 0; line < 3; ++line) {
        const qreal y = area.top() + area.height() * (line + 0.5) / 3;
        painter->drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
    }
}

void ShelfDragHandle::mousePressEvent(QMouseEvent* event) {
    startingPoint_ = event->scenePosition();
    pressed_ = true;
    // A list around the grip must not take the press over as a flick.
    setKeepMouseGrab(true);
    event->accept();
}

void ShelfDragHandle::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (itemId_.isEmpty() || payloadPath_.isEmpty() || !startingPoint_)
        return;
    const QPointF moved = event->scenePosition() - *startingPoint_;
    if (std::hypot(moved.x(), moved.y()) < kDragThreshold)
        return;
    startingPoint_.reset();  // one press starts at most one drag
    beginExport();
}

void ShelfDragHandle::mouseReleaseEvent(QMouseEvent* event) {
    startingPoint_.reset();
    pressed_ = false;
    setKeepMouseGrab(false);
    event->accept();
}

void ShelfDragHandle::mouseUngrabEvent() {
    startingPoint_.reset();
    pressed_ = false;
}

void ShelfDragHandle::beginExport() {
    const fs::path source = payloadPath_.toStdString();
    const std::string name = safeItemName(name_.toStdString());
    const fs::path root = exportRoot();
    setBusy(true);
    QPointer<ShelfDragHandle> self(this);
    enqueue([self, source, name, root] {
        Export result = exportItem(source, name, root);
        postToMainThread([self, result = std::move(result)] {
            if (self)
                self->exported(result);
            else if (result.error.isEmpty())
                discard(result);
        });
    });
}

void ShelfDragHandle::exported(const Export& result) {
    setBusy(false);
    if (!result.error.isEmpty()) {
        emit failed(result.error);
        return;
    }
    if (!pressed_) {
        // Released before the copy was ready: no drag.
        discard(result);
        return;
    }
    const QString id = itemId_;
    QPointer<ShelfDragHandle> self(this);
    const auto direct = std::make_shared<DirectSaveOutcome>();
    direct_save::MimeData::Save save;
    if (QGuiApplication::platformName() == QStringLiteral("xcb") && !dragRunner_)
        save = [source = fs::path(payloadPath_.toStdString()), result, direct] {
            return saveDirectly(source, result, *direct);
        };
    const bool offersDirectSave = static_cast<bool>(save);
    QMimeData* data = mimeData(result.url, result.portalKey, std::move(save));
    const QPixmap image = dragImage();
    // The platform drag runs its own event loop until the drop; this item may be gone after it.
    const Qt::DropAction action =
        dragRunner_ ? dragRunner_(data, image)
                    : runPlatformDrag(data, image,
                                      QByteArray::fromStdString(result.url.filename().string()),
                                      direct->sourceWindow);
    if (self) {
        self->pressed_ = false;
        self->setKeepMouseGrab(false);
        self->ungrabMouse();
    }

    const std::weak_ptr<DirectSaveOutcome> weak = direct;
    const auto settle = [self, id, result, action, weak, grace = copyGraceMs_,
                         recheck = copyRecheckMs_] {
        const std::shared_ptr<DirectSaveOutcome> outcome = weak.lock();
        if (!outcome || outcome->settled)
            return;
        outcome->settled = true;
        outcome->onSaved = nullptr;
        if (outcome->sourceWindow)
            direct_save::removeProperty(*outcome->sourceWindow);
        std::error_code ignored;
        if (outcome->placedAt && fs::exists(*outcome->placedAt, ignored)) {
            // The target has the item where it asked for it; the drag's own copy is not needed.
            discard(result);
            if (self)
                emit self->placed(id, QString::fromStdString(outcome->placedAt->string()));
        } else if (!outcome->error.isEmpty()) {
            discard(result);
            if (self)
                emit self->failed(outcome->error);
        } else if (action == Qt::IgnoreAction) {
            discard(result);
        } else {
            // Taken through the file URI: nothing says the target kept it (a file manager's
            // "replace?" may have been cancelled), so the item stays on the Shelf.
            discardWhenUnused(result, grace, recheck);
        }
    };
    if (!offersDirectSave || action == Qt::IgnoreAction || direct->placedAt ||
        !direct->error.isEmpty()) {
        settle();
        return;
    }
    // A direct-save target asks right after the drop; one that reads the file URI never does.
    direct->onSaved = settle;
    QTimer::singleShot(kDirectSaveWaitMs, qApp, [direct, settle] { settle(); });
}

void ShelfDragHandle::setBusy(bool busy) {
    if (busy == busy_)
        return;
    busy_ = busy;
    if (busy)
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QGuiApplication::restoreOverrideCursor();
    emit busyChanged();
}

QPixmap ShelfDragHandle::dragImage() const {
    QIcon icon;
    if (isFolder_) {
        icon = QIcon::fromTheme(QStringLiteral("folder"));
    } else {
        const QMimeType type = QMimeDatabase().mimeTypeForFile(payloadPath_);
        icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    }
    const qreal ratio = window() ? window()->devicePixelRatio() : 1.0;
    QPixmap image;
    if (!icon.isNull())
        image = icon.pixmap(QSize(kImageSize, kImageSize), ratio);
    if (image.isNull()) {
        // No icon theme: a plain sheet stands in.
        image = QPixmap(QSize(kImageSize, kImageSize) * ratio);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(color_, 1.5));
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(QRectF(8, 4, 24, 32), 3, 3);
    }
    return image;
}

Qt::DropAction ShelfDragHandle::runPlatformDrag(QMimeData* data, const QPixmap& image,
                                                const QByteArray& proposedName,
                                                std::optional<unsigned>& sourceWindow) {
    QPointer<QDrag> drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(image);
    drag->setHotSpot(QPoint(kImageSize / 2, kImageSize / 2));
    // The drag window is known once the drag has begun; direct-save targets read the name from
    // it when the item is dropped.
    if (data->hasFormat(QString::fromLatin1(direct_save::kType))) {
        QTimer::singleShot(0, drag, [&sourceWindow, proposedName] {
            sourceWindow = direct_save::dragSourceWindow();
            if (sourceWindow)
                direct_save::proposeName(*sourceWindow, proposedName);
        });
    }
    const Qt::DropAction action = drag->exec(Qt::CopyAction, Qt::CopyAction);
    // A taken drop stays with the platform, which may still read its data and deletes it when
    // the target has finished.
    if (drag && action == Qt::IgnoreAction)
        drag->deleteLater();
    return action;
}

}  // namespace zephlora
