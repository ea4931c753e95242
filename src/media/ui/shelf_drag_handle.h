#pragma once

#include <QtQml/qqmlregistration.h>
#include <QByteArray>
#include <QColor>
#include <QPixmap>
#include <QPointF>
#include <QQuickPaintedItem>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>

#include "media/ui/direct_save.h"

class QMimeData;

namespace zephlora {

// The grip beside a Shelf item that drags the item out of the application, into a file manager
// or another program, where it arrives as a file or folder under the item's own name.
//
// Most X11 drop targets read a file URI at the drop, so the copy is made first: once the pointer
// has moved 4 points from the press, the item is exported into a private folder of its own on
// the one process-wide export queue while a busy cursor shows, and the drag starts when the copy
// is complete, carrying its file URI (and, where the document portal answers, a portal
// file-transfer key for sandboxed programs). File managers that speak X Direct Save say where
// they want the item instead; the copy moves there (or, on another file system, the item is
// exported there) and placed() names that place: only then may the item leave the Shelf. A drop
// taken through the URI confirms nothing (the target may still cancel its own copy), so the item
// stays, and the drag's copy is removed once the target no longer reads it. A drop that is
// refused or cancelled, or a release before the copy was ready, removes the copy at once.
class ShelfDragHandle : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // Upper-case UUID text of the item, passed back with placed().
    Q_PROPERTY(QString itemId READ itemId WRITE setItemId NOTIFY itemChanged)
    // The item's content on the Shelf: its directory / "payload" / name.
    Q_PROPERTY(QString payloadPath READ payloadPath WRITE setPayloadPath NOTIFY itemChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY itemChanged)
    Q_PROPERTY(bool isFolder READ isFolder WRITE setIsFolder NOTIFY itemChanged)
    // For a ToolTip beside the grip.
    Q_PROPERTY(QString toolTip READ toolTip NOTIFY itemChanged)
    // The copy for a drag is being made.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // The grip's lines; a secondary text colour of the window's palette suits it.
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    static constexpr qreal kDragThreshold = 4;
    // How long after a taken drop a direct-save request may still come.
    static constexpr int kDirectSaveWaitMs = 2000;
    static constexpr int kImageSize = 40;
    // After a drop taken through the file URI, the copy stays at least this long, and then until
    // no other process holds it open, checked this often.
    static constexpr int kCopyGraceMs = 60000;
    static constexpr int kCopyRecheckMs = 5000;
    static constexpr const char* kPortalMimeType = "application/vnd.portal.filetransfer";
    static constexpr const char* kExportQueueName = "zephlora Shelf Exports";

    // Runs the platform's drag with `data` (taking ownership) and returns the action the drop
    // target took; Qt::IgnoreAction when none took it.
    // The outcome of one copy for a drag.
    struct Export;
    struct DirectSaveOutcome;

    using DragRunner = std::function<Qt::DropAction(QMimeData* data, const QPixmap& image)>;

    explicit ShelfDragHandle(QQuickItem* parent = nullptr);
    ~ShelfDragHandle() override;

    QString itemId() const { return itemId_; }
    void setItemId(const QString& id);
    QString payloadPath() const { return payloadPath_; }
    void setPayloadPath(const QString& path);
    QString name() const { return name_; }
    void setName(const QString& name);
    bool isFolder() const { return isFolder_; }
    void setIsFolder(bool isFolder);
    QString toolTip() const;
    bool busy() const { return busy_; }
    QColor color() const { return color_; }
    void setColor(const QColor& color);

    // Replaces the platform drag, for tests that cannot drive a real one.
    void setDragRunner(DragRunner runner) { dragRunner_ = std::move(runner); }
    // Shortens how long a taken copy is kept and checked, for tests.
    void setCopyTiming(int graceMs, int recheckMs) {
        copyGraceMs_ = graceMs;
        copyRecheckMs_ = recheckMs;
    }

    void paint(QPainter* painter) override;

    // Below this folder every drag gets a private folder of its own for its copy:
    // $XDG_CACHE_HOME/zephlora/Drag-outs.
    static std::filesystem::path exportRoot();
    // What a drag of the copy at `url` offers: its file URI, the portal key when there is one,
    // and direct save through `save` when given.
    static QMimeData* mimeData(const std::filesystem::path& url, const QByteArray& portalKey,
                               direct_save::MimeData::Save save = {});

signals:
    void itemChanged();
    void busyChanged();
    void colorChanged();
    // A direct-save target confirmed the item is now at `path`; the item can leave the Shelf.
    void placed(const QString& id, const QString& path);
    // The copy could not be made; the item stays on the Shelf.
    void failed(const QString& text);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;

private:
    void beginExport();
    void exported(const Export& result);
    void setBusy(bool busy);
    QPixmap dragImage() const;
    Qt::DropAction runPlatformDrag(QMimeData* data, const QPixmap& image,
                                   const QByteArray& proposedName,
                                   std::optional<unsigned>& sourceWindow);

    QString itemId_;
    QString payloadPath_;
    QString name_;
    bool isFolder_ = false;
    QColor color_{0x86, 0x86, 0x8b};
    bool busy_ = false;
    bool pressed_ = false;
    std::optional<QPointF> startingPoint_;
    DragRunner dragRunner_;
    int copyGraceMs_ = kCopyGraceMs;
    int copyRecheckMs_ = kCopyRecheckMs;
};

}  // namespace zephlora
