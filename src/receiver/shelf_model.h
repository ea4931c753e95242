#pragma once

#include <QAbstractListModel>

namespace zephlora {

class Receiver;

// The Shelf as a list for the window: one row per item, newest first, following the Receiver.
class ShelfModel : public QAbstractListModel {
    Q_OBJECT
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
    };

    explicit ShelfModel(Receiver* receiver);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return rowCount(); }
    Q_INVOKABLE int indexOf(const QString& id) const;
    Q_INVOKABLE QVariantMap get(int row) const;

signals:
    void countChanged();

private:
    Receiver* receiver_;
};

}  // namespace zephlora
