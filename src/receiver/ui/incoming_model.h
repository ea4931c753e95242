#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QString>

#include <cstdint>
#include <map>
#include <vector>

#include "receiver/incoming_progress.h"

namespace zephlora {

class Receiver;

// The transfers in progress as rows for the top of the Shelf: name, sender, percentage and
// speed (bytes so far over the time since the transfer began, which evens out a disk's stalls).
class IncomingModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // "Receiving photo.png 40 %" for the first transfer, empty when none runs.
    Q_PROPERTY(QString summary READ summary NOTIFY summaryChanged)
public:
    enum Role { NameRole = Qt::UserRole + 1, SenderRole, PercentRole, SpeedRole, IsFolderRole };

    explicit IncomingModel(Receiver* receiver, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return rowCount(); }
    QString summary() const;

    // "12.5 MB/s"; empty before there is anything to tell.
    static QString speedText(std::int64_t bytes, std::int64_t milliseconds);

signals:
    void countChanged();
    void summaryChanged();

private:
    void refresh();

    Receiver* receiver_;
    std::vector<IncomingProgress> rows_;
    std::map<std::uint64_t, QElapsedTimer> began_;
};

}  // namespace zephlora
