#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>

namespace zephlora {

// The total size of each folder item on the Shelf, for its row. A deep folder takes a while to
// walk, so the walk runs off the main thread, once per item: what is on the Shelf does not
// change, and the total is kept until the item leaves.
class FolderSizes : public QObject {
    Q_OBJECT

public:
    explicit FolderSizes(QObject* parent = nullptr);

    // The total in bytes once known. Otherwise starts the walk, unless one is under way or
    // failed, and `ready` follows when it ends.
    std::optional<std::int64_t> total(const QString& id, const std::filesystem::path& folder);
    // The item left the Shelf.
    void forget(const QString& id);
    // Keeps only the totals of these items.
    void retain(const QSet<QString>& ids);

signals:
    // The walk for this item ended, with a total or without one.
    void ready(const QString& id);

private:
    std::map<QString, std::optional<std::int64_t>> totals_;  // no value: the walk failed
    QSet<QString> walking_;
};

}  // namespace zephlora
