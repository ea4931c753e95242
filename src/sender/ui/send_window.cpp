#include "sender/ui/send_window.h"

#include <QCursor>
#include <QGuiApplication>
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

SendWindow::SendWindow(MacSender* sender)
    : QObject(sender), sender_(sender), engine_(std::make_unique<QQmlApplicationEngine>()) {
    engine_->addImageProvider(QStringLiteral("icon"), new IconProvider);
    engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine_->setInitialProperties({{QStringLiteral("sender"), QVariant::fromValue(sender)}});
    engine_->load(QUrl(QStringLiteral("qrc:/qt/qml/Zephlora/Sender/SendWindow.qml")));
    if (engine_->rootObjects().isEmpty())
        throw std::runtime_error("The send window could not be loaded.");
    window_ = qobject_cast<QQuickWindow*>(engine_->rootObjects().first());
    if (!window_)
        throw std::runtime_error("The send window could not be loaded.");
    Appearance::adoptPalette(window_);
    // The card on the stage throws the item at a screen edge.
    drag_ = new CardDrag(*sender);
    auto* card = window_->findChild<OutboundDragCard*>(QStringLiteral("card"));
    if (!card)
        throw std::runtime_error("The send window could not be loaded.");
    drag_->attach(*card);
    // Centred on the screen under the pointer when it first opens.
    if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos()))
        window_->setScreen(screen);
    const QRect area = window_->screen()->availableGeometry();
    window_->setPosition(area.center() - QPoint(window_->width() / 2, window_->height() / 2));
}

SendWindow::~SendWindow() {
    engine_.reset();
}

void SendWindow::attach(MacSender& sender) {
    sender.setItemChooser(ItemChooser::make());
    sender.setWindowFactory([](MacSender& owner) -> QWindow* {
        auto* made = new SendWindow(&owner);
        return made->window();
    });
}

}  // namespace zephlora
