#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <memory>

#include "sender/mac_sender.h"
#include "sender/sender_window.h"
#include "sender/ui/card_artwork_maker.h"
#include "sender/ui/card_drag.h"
#include "sender/ui/send_video.h"

namespace zephlora {

// The send window of one send controller: the MacSendView in a window of 700 by 426 (at least
// 570 by 420), made on the controller's first show() and kept, hidden, when closed.
class SendWindow : public SenderWindow {
    Q_OBJECT
public:
    SendWindow(MacSender* sender, SendVideo* video, std::shared_ptr<const CardArtworkMaker> cards);
    ~SendWindow() override;

    QQuickWindow* window() const { return window_; }
    void setTitle(const QString& title) override;
    void present() override;
    bool isVisible() const override;

    // Registers the QML types; call once before the first window.
    static void prepareApplication();
    // Gives `sender` what a display adds: its window (made on first show), its player, its file
    // chooser, the clipboard, and its cards drawn by `cards`.
    static void attach(MacSender& sender, std::shared_ptr<const CardArtworkMaker> cards);
    // The application's clipboard, as a send controller reads it.
    static MacSender::Clipboard applicationClipboard();

private:
    MacSender* sender_;
    CardDrag* drag_ = nullptr;
    std::unique_ptr<QQmlApplicationEngine> engine_;
    QPointer<QQuickWindow> window_;
};

}  // namespace zephlora
