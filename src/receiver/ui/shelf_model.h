#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>

#include <vector>

#include "shelf/shelf_item.h"

namespace zephlora {

class FolderSizes;
class Receiver;

// The Shelf as a list for the window: one row per item, newest first, following the Receiver
// row by row. It keeps its own copy of the items, so that every change reaches views between
// the model's begin and end calls, as Qt requires.
class ShelfModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,  // upper-case UUID text
        NameRole,
        IsFolderRole,
        PathRole,         // the item's content on disk
        HasPlaybackRole,  // the sender reported a video position
        PlacingRole,      // a save or trash of it is under way
        ReceivedAtRole,   // QDateTime
        SizeTextRole,     // "2.5 kB"; a folder's total once counted, "Folder" until then
    };

    explicit ShelfModel(Receiver* receiver, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return rowCount(); }
    Q_INVOKABLE int indexOf(const QString& id) const;
    Q_INVOKABLE QVariantMap get(int row) const;

signals:
    void countChanged();

private:
    void inserted(int row);
    void removed(int row);
    void reloaded();
    void sizeReady(const QString& id);

    Receiver* receiver_;
    FolderSizes* sizes_;
    std::vector<ShelfItem> items_;
};

}  // namespace zephlora
