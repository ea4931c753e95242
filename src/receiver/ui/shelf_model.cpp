/*
 * Presents the Receiver's shelf as a QML list model. The constructor copies the shelf once. After
 * that, the Receiver's insert, remove and reload signals replay each change on the copy inside the
 * matching begin and end calls. Folder totals arrive later from FolderSizes, and its ready signal
 * is mapped back to a row by id. A change in what is being placed refreshes only PlacingRole, on
 * every row.
 */
#include "receiver/ui/shelf_model.h"

#include <QDateTime>

#include "receiver/receiver.h"
#include "receiver/ui/folder_sizes.h"
#include "receiver/ui/receiver_view.h"

namespace zephlora {

ShelfModel::ShelfModel(Receiver* receiver, QObject* parent)
    : QAbstractListModel(parent),
      receiver_(receiver),
      sizes_(new FolderSizes(this)),
      items_(receiver->shelf()) {
    connect(sizes_, &FolderSizes::ready, this, &ShelfModel::sizeReady);
    connect(receiver, &Receiver::itemInserted, this, &ShelfModel::inserted);
    connect(receiver, &Receiver::itemRemoved, this, &ShelfModel::removed);
    connect(receiver, &Receiver::shelfReloaded, this, &ShelfModel::reloaded);
    connect(receiver, &Receiver::placingChanged, this, [this] {
        // On an empty model, index(rowCount() - 1) would be index(-1), an invalid index, so the
        // refresh is skipped.
        if (rowCount() > 0)
            emit dataChanged(index(0), index(rowCount() - 1), {PlacingRole});
    });
}

void ShelfModel::inserted(int row) {
    const auto& shelf = receiver_->shelf();
    beginInsertRows({}, row, row);
    // Copies the item from the same row of the Receiver's shelf, so the Receiver must already hold
    // it there when it signals. The row must lie in 0 to items_.size().
    items_.insert(items_.begin() + row, shelf[static_cast<std::size_t>(row)]);
    endInsertRows();
    emit countChanged();
}

void ShelfModel::removed(int row) {
    beginRemoveRows({}, row, row);
    // The size cache is told first, while the row's id can still be read.
    sizes_->forget(QString::fromStdString(items_[static_cast<std::size_t>(row)].id.upper()));
    items_.erase(items_.begin() + row);
    endRemoveRows();
    emit countChanged();
}

void ShelfModel::reloaded() {
    beginResetModel();
    items_ = receiver_->shelf();
    QSet<QString> ids;
    for (const ShelfItem& item : items_)
        ids.insert(QString::fromStdString(item.id.upper()));
    // Passes the size cache the ids now on the shelf, in the same upper-case form that IdRole and
    // sizeReady use.
    sizes_->retain(ids);
    endResetModel();
    emit countChanged();
}

int ShelfModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant ShelfModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const ShelfItem& item = items_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case NameRole:
            return QString::fromStdString(item.receipt.name);
        case IdRole:
            return QString::fromStdString(item.id.upper());
        case IsFolderRole:
            return item.receipt.isFolder;
        case PathRole:
            return QString::fromStdString(item.payloadURL().string());
        case HasPlaybackRole:
            return item.receipt.playback.has_value();
        case PlacingRole:
            return receiver_->placing().contains(item.id);
        case ReceivedAtRole: {
            constexpr double kReferenceDate = 978307200.0;  // 2001-01-01 in Unix time
            // receivedAt counts seconds from the reference date, so 0 becomes 978307200000 ms
            // since the Unix epoch; fractions of a second survive as milliseconds.
            return QDateTime::fromMSecsSinceEpoch(
                static_cast<qint64>((item.receipt.receivedAt + kReferenceDate) * 1000.0));
        }
        case SizeTextRole: {
            const QString path = QString::fromStdString(item.payloadURL().string());
            if (!item.receipt.isFolder)
                return ReceiverView::sizeText(path, false);
            // A folder's total is looked up by its upper-case id; while none is ready, the path is
            // sized as a folder instead.
            const auto total =
                sizes_->total(QString::fromStdString(item.id.upper()), item.payloadURL());
            return total ? ReceiverView::byteCountText(*total) : ReceiverView::sizeText(path, true);
        }
        default:
            return {};
    }
}

void ShelfModel::sizeReady(const QString& id) {
    // An id that has left the shelf since counting began finds no row and is ignored.
    const int row = indexOf(id);
    if (row >= 0)
        emit dataChanged(index(row), index(row), {SizeTextRole});
}

QHash<int, QByteArray> ShelfModel::roleNames() const {
    return {{IdRole, "itemId"},
            {NameRole, "name"},
            {IsFolderRole, "isFolder"},
            {PathRole, "path"},
            {HasPlaybackRole, "hasPlayback"},
            {PlacingRole, "placing"},
            {ReceivedAtRole, "receivedAt"},
            {SizeTextRole, "sizeText"}};
}

int ShelfModel::indexOf(const QString& id) const {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (QString::fromStdString(items_[i].id.upper()) == id)
            return static_cast<int>(i);
    }
    return -1;
}

QVariantMap ShelfModel::get(int row) const {
    QVariantMap out;
    if (row < 0 || row >= rowCount())
        return out;
    const auto roles = roleNames();
    // Only the named roles are copied, so the map has no entry for Qt::DisplayRole; an
    // out-of-range row gives an empty map.
    for (auto it = roles.begin(); it != roles.end(); ++it) {
        out.insert(QString::fromLatin1(it.value()), data(index(row), it.key()));
    }
    return out;
}

}  // namespace zephlora
