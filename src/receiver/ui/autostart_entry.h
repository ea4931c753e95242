#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <filesystem>

namespace zephlora {

// "Start at Login": an XDG autostart entry, $XDG_CONFIG_HOME/autostart/zephlora.desktop, which
// every freedesktop session starts at login. On when the file is there and not hidden.
class AutostartEntry : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
public:
    explicit AutostartEntry(QObject* parent = nullptr);

    static std::filesystem::path path();
    bool enabled() const;
    // Writes or removes the entry; a failure leaves the state as it was and says why in
    // `error`.
    void setEnabled(bool enabled);
    QString error() const { return error_; }

signals:
    void enabledChanged();
    void failed(const QString& error);

private:
    QString error_;
};

}  // namespace zephlora
