/*
 * Finds texts and line icons in a Qt Quick window whose pixels in a grab stand out too little from
 * what lies under them. unreadable first collects the rectangles of visible popups, then walks the
 * item tree. For each visible, not nearly transparent text or icon, it clips the item's rectangle
 * by its clipping ancestors and the window, and skips the item if a popup covers it. It then
 * measures the area with inkIn, which takes the most frequent colour as the background and the
 * colour contrasting most with it as the ink, using the WCAG luminance formula in contrast.
 */
#include "gui/readability.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace zephlora::test_support {

namespace {

double luminance(const QColor& colour) {
    const auto channel = [](float value) {
        // Each sRGB channel is linearised before weighting; white gives 1 and black gives 0.
        return value <= 0.04045f ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

// The item's area on screen: its bounds cut by every clipping ancestor and the window.
QRect visibleArea(QQuickItem* item, const QRect& window) {
    QRectF area = item->mapRectToScene(item->boundingRect());
    for (QQuickItem* at = item->parentItem(); at; at = at->parentItem()) {
        if (at->clip())
            area &= at->mapRectToScene(at->boundingRect());
    }
    return area.toAlignedRect() & window;
}

double sceneOpacity(const QQuickItem* item) {
    double opacity = 1;
    for (; item; item = item->parentItem())
        opacity *= item->opacity();
    return opacity;
}

// A text or one of the bundled line icons (the image provider tints them), and what it shows.
QString readableContent(QQuickItem* item) {
    if (item->inherits("QQuickText") || item->inherits("QQuickTextEdit"))
        return item->property("text").toString();
    // Only loaded images count, since status 1 is Ready in Qt's Image status enum.
    if (item->inherits("QQuickImage") && item->property("status").toInt() == 1) {
        const QString source = item->property("source").toUrl().toString();
        // Only bundled icon sources are checked; any other image is ignored. The source string
        // then serves as the item's content in reports.
        if (source.startsWith(QLatin1String("image://icon/")))
            return source;
    }
    return {};
}

bool isPopup(const QQuickItem* item) {
    return item->inherits("QQuickPopupItem");
}

// Where open popups (menus, dialogs) lie over the window.
void findPopups(QQuickItem* item, QList<QRect>& popups) {
    // A hidden subtree is skipped entirely, and a popup's children are not searched because its
    // rectangle already covers them.
    if (!item->isVisible())
        return;
    if (isPopup(item)) {
        popups << item->mapRectToScene(item->boundingRect()).toAlignedRect();
        return;
    }
    for (QQuickItem* child : item->childItems())
        findPopups(child, popups);
}

// What lies under a popup is hidden by it, and what is in one lies over everything.
void collect(QQuickItem* item, const QImage& picture, const QList<QRect>& popups, bool inPopup,
             QStringList& found) {
    // Items below 0.05 effective opacity are treated as not drawn, together with everything under
    // them.
    if (!item->isVisible() || sceneOpacity(item) < 0.05)
        return;
    inPopup = inPopup || isPopup(item);
    const QString content = readableContent(item);
    const QRect area = visibleArea(item, picture.rect());
    // An item outside every popup counts as covered when its area touches any popup rectangle;
    // items inside a popup never do.
    const bool covered =
        !inPopup && std::any_of(popups.begin(), popups.end(),
                                [&](const QRect& popup) { return popup.intersects(area); });
    // Areas of 2 px or less in either direction are too small to measure, so they are skipped.
    if (!covered && !content.trimmed().isEmpty() && area.width() > 2 && area.height() > 2) {
        const Ink drawn = inkIn(picture, area);
        const double needed = item->isEnabled() ? 3.0 : 1.8;
        if (drawn.contrast < needed) {
            QString name = item->objectName();
            // The report names the nearest item, itself or an ancestor, that has an objectName,
            // and "?" if none has one.
            for (QQuickItem* at = item->parentItem(); name.isEmpty() && at; at = at->parentItem())
                name = at->objectName();
            found << QStringLiteral("%1 \"%2\" in %3: %4 on %5, %6:1")
                         .arg(QString::fromLatin1(item->metaObject()->className()),
                              content.left(60), name.isEmpty() ? QStringLiteral("?") : name,
                              drawn.ink.name(), drawn.background.name())
                         .arg(drawn.contrast, 0, 'f', 2);
        }
    }
    for (QQuickItem* child : item->childItems())
        collect(child, picture, popups, inPopup, found);
}

}  // namespace

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    // With white against black this gives (1 + 0.05) / (0 + 0.05) = 21; two equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Ink inkIn(const QImage& picture, const QRect& area) {
    // The image is converted to RGB32 so pixel() returns opaque values that compare equal in the
    // hash.
    const QImage pixels = picture.convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    // An area outside the picture leaves counts empty, and the default Ink with contrast 1 is
    // returned.
    const QRect inside = area & pixels.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[pixels.pixel(x, y)];
    }
    Ink result;
    if (counts.isEmpty())
        return result;
    QRgb background = counts.begin().key();
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        // The strict comparison keeps the first of tied colours in hash iteration order, which Qt
        // does not specify.
        if (it.value() > counts.value(background))
            background = it.key();
    }
    result.background = QColor(background);
    // The ink starts as the background with contrast 1, so a single-colour area reports a ratio of
    // 1.
    result.ink = result.background;
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        const double ratio = contrast(QColor(it.key()), result.background);
        if (ratio > result.contrast) {
            result.contrast = ratio;
            result.ink = QColor(it.key());
        }
    }
    return result;
}

QStringList unreadable(QQuickWindow* window, const QImage& picture) {
    QList<QRect> popups;
    // Popups are gathered before the walk so collect can tell which items they cover.
    findPopups(window->contentItem(), popups);
    QStringList found;
    collect(window->contentItem(), picture, popups, false, found);
    return found;
}

}  // namespace zephlora::test_support
