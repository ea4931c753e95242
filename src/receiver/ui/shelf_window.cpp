#include "receiver/ui/shelf_window.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQuickStyle>
#include <QScreen>
#include <QSettings>

#include <stdexcept>

#include "media/ui/video_frame_view.h"
#include "platform/workspace.h"
#include "receiver/receiver.h"
#include "receiver/ui/receiver_view.h"
#include "receiver/ui/shelf_thumbnails.h"
#include "ui/appearance.h"
#include "ui/icon_provider.h"
#include "ui/theme.h"

// Generated with the Zephlora.Receiver QML module.
void qml_register_types_Zephlora_Receiver();

namespace zephlora {

void ShelfWindow::prepareApplication() {
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    workspace::setOpener([](const QUrl& url) { return QDesktopServices::openUrl(url); });
    // Importing a module registers its types, once this reference has linked them in.
    volatile auto receiverTypes = &qml_register_types_Zephlora_Receiver;
    Q_UNUSED(receiverTypes);
    Theme::registerQmlModule();
    VideoFrameView::registerQmlType();
    Theme::titleFamily();
}

ShelfWindow::ShelfWindow(Receiver* receiver, Style style, QObject* parent)
    : QObject(parent),
      receiver_(receiver),
      style_(style),
      view_(new ReceiverView(receiver, this)),
      decodes_(ShelfThumbnails::makeQueue()),
      engine_(std::make_unique<QQmlApplicationEngine>()) {
    engine_->addImageProvider(QStringLiteral("shelf"), new ShelfThumbnails(decodes_));
    engine_->addImageProvider(QStringLiteral("icon"), new IconProvider);
    engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine_->setInitialProperties({
        {QStringLiteral("receiver"), QVariant::fromValue<QObject*>(receiver)},
        {QStringLiteral("view"), QVariant::fromValue<QObject*>(view_)},
        {QStringLiteral("panel"), style == Style::panel},
    });
    engine_->load(QUrl(QStringLiteral("qrc:/qt/qml/Zephlora/Receiver/ShelfWindow.qml")));
    if (engine_->rootObjects().isEmpty())
        throw std::runtime_error("The Shelf window could not be loaded.");
    window_ = qobject_cast<QQuickWindow*>(engine_->rootObjects().first());
    if (!window_)
        throw std::runtime_error("The Shelf window could not be loaded.");
    Appearance::adoptPalette(window_);
    connect(window_, SIGNAL(quitRequested()), this, SIGNAL(quitRequested()));
    connect(view_, &ReceiverView::saveFolderChangeRequested, this,
            [this] { folderChooser_.show(receiver_); });
    if (style == Style::window) {
        // The ordinary window comes back at the size the user left it.
        const QSize stored = QSettings().value(QStringLiteral("shelfWindow/size")).toSize();
        if (stored.isValid())
            window_->resize(stored.expandedTo(window_->minimumSize()));
        const auto remember = [this] {
            QSettings().setValue(QStringLiteral("shelfWindow/size"), window_->size());
        };
        connect(window_, &QWindow::widthChanged, this, remember);
        connect(window_, &QWindow::heightChanged, this, remember);
    }
    if (style == Style::panel) {
        window_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        // A click elsewhere takes the focus away: the panel goes, as a dropped menu would. Not
        // while one of its own dialogs holds the focus.
        connect(window_, &QWindow::activeChanged, this, [this] {
            if (window_->isActive() || !window_->isVisible())
                return;
            if (window_->property("holdsFocus").toBool())
                return;
            if (QGuiApplication::focusWindow() != nullptr)
                return;  // a window of ours (a dialog) took it
            focusHide_.start();
            hide();
        });
    }
}

ShelfWindow::~ShelfWindow() {
    // The engine goes before the view state and the Receiver the QML still binds to.
    engine_.reset();
    // The engine may keep its image provider past its own end (Qt 6.4 does), and with it the
    // decodes: none may run on into the application's exit, where the PDF library's globals
    // are torn down under it.
    decodes_->clear();
    decodes_->waitForIdle();
}

void ShelfWindow::show(const QRect& anchor) {
    if (style_ == Style::panel && anchor.isValid()) {
        QScreen* screen = QGuiApplication::screenAt(anchor.center());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        const QRect area = screen->availableGeometry();
        const QSize size = window_->size();
        // Below an icon in a top panel, above one in a bottom panel; aligned with its left edge
        // and kept on the screen.
        int x = anchor.left();
        int y = anchor.center().y() < area.center().y() ? anchor.bottom() + 4
                                                        : anchor.top() - size.height() - 4;
        x = std::clamp(x, area.left(), std::max(area.left(), area.right() - size.width()));
        y = std::clamp(y, area.top(), std::max(area.top(), area.bottom() - size.height()));
        window_->setPosition(x, y);
    }
    window_->show();
    window_->raise();
    window_->requestActivate();
}

void ShelfWindow::hide() {
    window_->hide();
}

bool ShelfWindow::justHidByFocusLoss() const {
    constexpr qint64 kClickMs = 400;
    return focusHide_.isValid() && focusHide_.elapsed() < kClickMs;
}

bool ShelfWindow::isVisible() const {
    return window_->isVisible();
}

}  // namespace zephlora
