#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <optional>

#include "media/youtube_handoff.h"

namespace zephlora {

// Whether a Shelf item is a received video link, read off the main thread, for the link card
// and the "Open in YouTube" entries. Only names ending in ".webloc" are read at all.
class ShelfLink : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(bool isLink READ isLink NOTIFY linkChanged)
    // "Start at 1:30" and the like.
    Q_PROPERTY(QString caption READ caption NOTIFY linkChanged)
    // Whether the answer for `path` is in: false while a ".webloc" file is being read.
    Q_PROPERTY(bool known READ known NOTIFY linkChanged)

public:
    explicit ShelfLink(QObject* parent = nullptr);

    QString path() const { return path_; }
    void setPath(const QString& path);
    bool isLink() const { return link_.has_value(); }
    bool known() const { return known_; }
    QString caption() const;

    // Opens the video in the default browser at its start time; false when the desktop
    // refused.
    Q_INVOKABLE bool open() const;

signals:
    void pathChanged();
    void linkChanged();

private:
    QString path_;
    std::optional<YouTubeHandoff> link_;
    bool known_ = true;
};

}  // namespace zephlora
