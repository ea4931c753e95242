#include "ui/theme.h"

#include <QFontDatabase>
#include <QGuiApplication>

// Generated with the Zephlora.Ui QML module.
void qml_register_types_Zephlora_Ui();

namespace zephlora {

void Theme::registerQmlModule() {
    // Importing the module registers its types, once this reference has linked them in.
    volatile auto registration = &qml_register_types_Zephlora_Ui;
    Q_UNUSED(registration);
}

QString Theme::titleFamily() {
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(
            QStringLiteral(":/zephlora/assets/fonts/Outfit-ExtraBold.ttf"));
        const QStringList families =
            id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        return families.isEmpty() ? QGuiApplication::font().family() : families.first();
    }();
    return family;
}

QString Theme::supportUrl() {
    return QStringLiteral(ZEPHLORA_SUPPORT_URL);
}

QString Theme::privacyUrl() {
    return QStringLiteral(ZEPHLORA_PRIVACY_URL);
}

}  // namespace zephlora
