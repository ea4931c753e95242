/*
 * Mirrors the Receiver's incoming transfers as list rows and rebuilds them in `refresh` on every
 * `incomingChanged`. `refresh` also keeps one elapsed timer per transfer id in `began_`: it starts
 * when the id first appears and is dropped when the id leaves. `data` derives each row's speed
 * from `bytesDone` over that timer. When the transfer ids match the old rows in order, only
 * `dataChanged` is sent; otherwise the model resets and `count` changes.
 */
#include "receiver/ui/incoming_model.h"

#include <QLocale>

#include <algorithm>

#include "receiver/receiver.h"

namespace zephlora {

IncomingModel::IncomingModel(Receiver* receiver, QObject* parent)
    : QAbstractListModel(parent), receiver_(receiver) {
    connect(receiver_, &Receiver::incomingChanged, this, &IncomingModel::refresh);
    refresh();
}

int IncomingModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QHash<int, QByteArray> IncomingModel::roleNames() const {
    return {{NameRole, "name"},
            {SenderRole, "sender"},
            {PercentRole, "percent"},
            {SpeedRole, "speed"},
            {IsFolderRole, "isFolder"}};
}

// Average rate since the start: for example, 25 000 000 bytes over 2 000 ms gives 12 500 000 per
// second, shown with one decimal in SI units as "12.5 MB/s". Zero or negative input returns an
// empty string before the division.
QString IncomingModel::speedText(std::int64_t bytes, std::int64_t milliseconds) {
    if (bytes <= 0 || milliseconds <= 0)
        return {};
    const auto perSecond = static_cast<qint64>(static_cast<double>(bytes) * 1000.0 /
                                               static_cast<double>(milliseconds));
    return QLocale::system().formattedDataSize(perSecond, 1, QLocale::DataSizeSIFormat) +
           QStringLiteral("/s");
}

QVariant IncomingModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const IncomingProgress& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case NameRole:
            return row.name;
        case SenderRole:
            return row.sender;
        case PercentRole:
            return row.percent();
        case SpeedRole: {
            const auto began = began_.find(row.transfer);
            return began == began_.end() ? QString()
                                         : speedText(row.bytesDone, began->second.elapsed());
        }
        case IsFolderRole:
            return row.isFolder;
        default:
            return {};
    }
}

QString IncomingModel::summary() const {
    if (rows_.empty())
        return {};
    return QStringLiteral("Receiving %1 %2 %").arg(rows_.front().name).arg(rows_.front().percent());
}

void IncomingModel::refresh() {
    std::vector<IncomingProgress> now;
    for (const auto& [id, progress] : receiver_->incoming())
        now.push_back(progress);
    for (const auto& progress : now) {
        // A timer starts only the first time an id is seen, so across refreshes the speed keeps
        // averaging from that moment.
        if (!began_.contains(progress.transfer))
            began_[progress.transfer].start();
    }
    std::erase_if(began_, [&now](const auto& entry) {
        return std::none_of(now.begin(), now.end(), [&entry](const IncomingProgress& progress) {
            return progress.transfer == entry.first;
        });
    });
    // Taken before `rows_` is replaced, so `summaryChanged` fires only when the text really
    // differs.
    const QString before = summary();
    // The same transfers in the same order means no row moved, only cell values changed, so views
    // keep their delegates and get one `dataChanged` over all rows.
    const bool sameRows = now.size() == rows_.size() &&
                          std::equal(now.begin(), now.end(), rows_.begin(),
                                     [](const IncomingProgress& a, const IncomingProgress& b) {
                                         return a.transfer == b.transfer;
                                     });
    if (sameRows) {
        rows_ = std::move(now);
        if (!rows_.empty())
            emit dataChanged(index(0), index(rowCount() - 1));
    } else {
        beginResetModel();
        rows_ = std::move(now);
        endResetModel();
        emit countChanged();
    }
    if (summary() != before)
        emit summaryChanged();
}

}  // namespace zephlora
