#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

namespace zephlora {

// The beginning of a text file for the preview, read off the main thread. A newer path drops
// the answer for the older one.
class TextPreview : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY textChanged)

public:
    static constexpr qint64 kMaxBytes = 64 * 1024;

    explicit TextPreview(QObject* parent = nullptr);

    QString path() const { return path_; }
    void setPath(const QString& path);
    QString text() const { return text_; }
    bool loading() const { return loading_; }

    // The first kMaxBytes of the file as UTF-8 (invalid bytes replaced); empty on failure.
    static QString read(const QString& path);

signals:
    void pathChanged();
    void textChanged();

private:
    QString path_;
    QString text_;
    bool loading_ = false;
};

}  // namespace zephlora
