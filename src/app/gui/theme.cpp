/*
 * Supplies the title font family and the support and privacy addresses fixed at build time. The
 * title font is loaded from resources once, on the first call. The application's default family
 * stands in if that font fails to load.
 */
#include "app/gui/theme.h"

#include <QFontDatabase>
#include <QGuiApplication>

namespace zephlora {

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
