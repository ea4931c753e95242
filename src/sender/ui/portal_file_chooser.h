#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>

class QDBusPendingCallWatcher;
class QWindow;

namespace zephlora {

// One question to the desktop portal's file chooser: a file or a folder, over a parent window.
// It answers exactly once, then deletes itself: the chosen URL, an empty one when the user
// cancelled, or — when no portal answers (none on the bus, an error, no reply in time, gone
// before answering, or an end the user did not choose) — it hands the question to `fallback`.
class PortalFileChooser : public QObject {
    Q_OBJECT
public:
    using Answer = std::function<void(QUrl)>;
    using Fallback = std::function<void(QWindow* parent, bool folder, Answer chosen)>;

    static constexpr int kReplyTimeoutMs = 10000;

    static void open(QDBusConnection bus, QWindow* parent, bool folder, const QString& title,
                     Answer chosen, Fallback fallback, int replyTimeoutMs = kReplyTimeoutMs);

    // The portal's name for a window: "x11:<hex XID>" on X11, empty where there is none.
    static QString parentWindowId(QWindow* parent);

private slots:
    void response(uint code, const QVariantMap& results);
    void replied(QDBusPendingCallWatcher* call);
    void portalGone();

private:
    PortalFileChooser(QDBusConnection bus, QWindow* parent, bool folder, Answer chosen,
                      Fallback fallback);
    void ask(const QString& title, int replyTimeoutMs);
    bool listenOn(const QString& requestPath);
    void stopListening();
    void finish(const QUrl& url);
    void fallBack();

    QDBusConnection bus_;
    QPointer<QWindow> parent_;
    bool folder_;
    Answer chosen_;
    Fallback fallback_;
    QString requestPath_;
    bool done_ = false;
};

}  // namespace zephlora
