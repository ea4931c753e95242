#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <memory>

#include "sender/mac_sender.h"
#include "sender/ui/card_drag.h"

namespace zephlora {

// The send window of one send controller: the MacSendView in a window of 700 by 426 (at least
// 570 by 420), made on the controller's first show() and kept, hidden, when closed.
class SendWindow : public QObject {
    Q_OBJECT
public:
    explicit SendWindow(MacSender* sender);
    ~SendWindow() override;

    QQuickWindow* window() const { return window_; }

    // Registers the QML types; call once before the first window.
    static void prepareApplication();
    // Gives `sender` its window (made on first show) and its file chooser. Cards take the
    // application's colours, light or dark, when they are made.
    static void attach(MacSender& sender);

private:
    MacSender* sender_;
    CardDrag* drag_ = nullptr;
    std::unique_ptr<QQmlApplicationEngine> engine_;
    QPointer<QQuickWindow> window_;
};

}  // namespace zephlora
