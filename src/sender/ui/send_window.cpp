/*
 * Builds the QML send window and wires a send controller to the display. attach() gives the
 * controller one shared SendVideo, the card maker, a clipboard reader, a file chooser and a window
 * factory. The factory later constructs a SendWindow, which loads SendWindow.qml with the
 * controller and video as initial properties. It then finds the stage card for CardDrag and
 * centres itself on the screen under the pointer.
 */
#include "sender/ui/send_window.h"

#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>

#include <stdexcept>

#include "handoff/ui/outbound_drag_card.h"
#include "media/ui/video_frame_view.h"
#include "sender/ui/item_chooser.h"
#include "ui/appearance.h"
#include "ui/icon_provider.h"
#include "ui/theme.h"

// Generated with the Zephlora.Sender QML module.
void qml_register_types_Zephlora_Sender();

namespace zephlora {

void SendWindow::prepareApplication() {
    // Importing a module registers its types, once this reference has linked them in.
    volatile auto senderTypes = &qml_register_types_Zephlora_Sender;
    Q_UNUSED(senderTypes);
    Theme::registerQmlModule();
    VideoFrameView::registerQmlType();
    OutboundDragCard::registerQmlType();
}

SendWindow::SendWindow(MacSender* sender, SendVideo* video,
                       std::shared_ptr<const CardArtworkMaker> cards)
    : SenderWindow(sender), sender_(sender), engine_(std::make_unique<QQmlApplicationEngine>()) {
    engine_->addImageProvider(QStringLiteral("icon"), new IconProvider);
    engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine_->setInitialProperties({{QStringLiteral("sender"), QVariant::fromValue(sender)},
                                   {QStringLiteral("sendVideo"), QVariant::fromValue(video)}});
    engine_->load(QUrl(QStringLiteral("qrc:/qt/qml/Zephlora/Sender/SendWindow.qml")));
    // Each of the three checks throws the same error: no root object, a root that is not a
    // QQuickWindow, or no child named "card".
    if (engine_->rootObjects().isEmpty())
        throw std::runtime_error("The send window could not be loaded.");
    window_ = qobject_cast<QQuickWindow*>(engine_->rootObjects().first());
    if (!window_)
        throw std::runtime_error("The send window could not be loaded.");
    Appearance::adoptPalette(window_);
    // Only the change to hidden is forwarded, as hidden().
    connect(window_, &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible)
            emit hidden();
    });
    // The card on the stage throws the item at a screen edge.
    drag_ = new CardDrag(*sender, video, std::move(cards));
    auto* card = window_->findChild<OutboundDragCard*>(QStringLiteral("card"));
    if (!card)
        throw std::runtime_error("The send window could not be loaded.");
    drag_->attach(*card);
    // Centred on the screen under the pointer when it first opens.
    if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos()))
        window_->setScreen(screen);
    const QRect area = window_->screen()->availableGeometry();
    // Example: a 700 by 426 window on a 1920 by 1080 area at the origin. QRect::center() gives
    // (959, 539), so the window goes to (609, 326).
    window_->setPosition(area.center() - QPoint(window_->width() / 2, window_->height() / 2));
}

SendWindow::~SendWindow() {
    // The engine is destroyed here, ahead of the SenderWindow base destructor.
    engine_.reset();
}

void SendWindow::setTitle(const QString& title) {
    window_->setTitle(title);
}

void SendWindow::present() {
    window_->show();
    window_->raise();
    window_->requestActivate();
}

bool SendWindow::isVisible() const {
    // window_ is a QPointer and reads null once the QML window is gone.
    return window_ && window_->isVisible();
}

MacSender::Clipboard SendWindow::applicationClipboard() {
    // The lambda reads the clipboard each time it is called, not when it is made; with no MIME
    // data it returns an empty Copied.
    return [] {
        MacSender::Copied copied;
        if (const QMimeData* data = QGuiApplication::clipboard()->mimeData()) {
            copied.urls = data->urls();
            copied.text = data->text();
        }
        return copied;
    };
}

void SendWindow::attach(MacSender& sender, std::shared_ptr<const CardArtworkMaker> cards) {
    auto* video = new SendVideo;
    sender.setPlayer(video);
    sender.setCardMaker(cards);
    sender.setClipboard(applicationClipboard());
    sender.setItemChooser([choose = ItemChooser::make()](SenderWindow& parent, bool folder,
                                                         std::function<void(QUrl)> chosen) {
        const auto* window = qobject_cast<SendWindow*>(&parent);
        // Only a SendWindow can offer a QQuickWindow as the dialog's parent; any other
        // SenderWindow passes null.
        choose(window ? window->window() : nullptr, folder, std::move(chosen));
    });
    sender.setWindowFactory(
        [video = QPointer<SendVideo>(video), cards](MacSender& owner) -> SenderWindow* {
            return new SendWindow(&owner, video, cards);
        });
}

}  // namespace zephlora
