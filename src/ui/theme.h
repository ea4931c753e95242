#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QString>

namespace zephlora {

// The shared colours and the title font for the QML views (the singleton Zephlora.Ui Theme).
// The views pick the light or dark variants from the palette they are drawn with.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor ink READ ink CONSTANT)
    Q_PROPERTY(QColor paper READ paper CONSTANT)
    Q_PROPERTY(QColor paperTint READ paperTint CONSTANT)
    Q_PROPERTY(QColor ribbonCyan READ ribbonCyan CONSTANT)
    Q_PROPERTY(QColor ribbonBlue READ ribbonBlue CONSTANT)
    Q_PROPERTY(QColor ribbonViolet READ ribbonViolet CONSTANT)
    Q_PROPERTY(QColor edgeBlue READ edgeBlue CONSTANT)
    Q_PROPERTY(QColor edgeTeal READ edgeTeal CONSTANT)
    Q_PROPERTY(QColor edgeViolet READ edgeViolet CONSTANT)
    Q_PROPERTY(QColor edgePurple READ edgePurple CONSTANT)
    // Tints of edgeBlue and edgeViolet that read on a dark window.
    Q_PROPERTY(QColor edgeBlueDark READ edgeBlueDark CONSTANT)
    Q_PROPERTY(QColor edgeVioletDark READ edgeVioletDark CONSTANT)
    Q_PROPERTY(QString titleFamily READ titleFamily CONSTANT)
    Q_PROPERTY(QString supportUrl READ supportUrl CONSTANT)
    Q_PROPERTY(QString privacyUrl READ privacyUrl CONSTANT)

public:
    using QObject::QObject;

    static QColor ink() { return QColor::fromRgbF(0.13f, 0.14f, 0.21f); }
    static QColor paper() { return QColor::fromRgbF(0.99f, 0.99f, 1.00f); }
    static QColor paperTint() { return QColor::fromRgbF(0.97f, 0.96f, 0.99f); }
    static QColor ribbonCyan() { return QColor::fromRgbF(0.13f, 0.79f, 0.93f); }
    static QColor ribbonBlue() { return QColor::fromRgbF(0.17f, 0.53f, 0.95f); }
    static QColor ribbonViolet() { return QColor::fromRgbF(0.40f, 0.20f, 0.95f); }
    static QColor edgeBlue() { return QColor::fromRgbF(0.10f, 0.36f, 0.70f); }
    static QColor edgeTeal() { return QColor::fromRgbF(0.00f, 0.41f, 0.47f); }
    static QColor edgeViolet() { return QColor::fromRgbF(0.35f, 0.19f, 0.76f); }
    static QColor edgePurple() { return QColor::fromRgbF(0.45f, 0.22f, 0.69f); }
    static QColor edgeBlueDark() { return QColor::fromRgbF(0.46f, 0.71f, 1.0f); }
    static QColor edgeVioletDark() { return QColor::fromRgbF(0.72f, 0.61f, 1.0f); }

    // The family of the bundled title font, registered on first use; the platform's own
    // font family when the registration fails.
    static QString titleFamily();
    static QString supportUrl();
    static QString privacyUrl();

    // Makes the Zephlora.Ui QML module (this singleton, Icon) known to QML; safe to call
    // repeatedly.
    static void registerQmlModule();
};

}  // namespace zephlora
