#pragma once

#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRect>
#include <QString>
#include <QStringList>

namespace zephlora::test_support {

// WCAG 2 contrast ratio of two opaque colours: 1 (none) to 21 (black on white).
double contrast(const QColor& a, const QColor& b);

// What is drawn in one area of a picture: the colour most of it has, and the pixel that stands
// out most from it.
struct Ink {
    QColor background;
    QColor ink;
    double contrast = 1;
};
Ink inkIn(const QImage& picture, const QRect& area);

// The texts and the line icons of `window` that are on screen in `picture` (a grab of it) and
// stand out from what is drawn under them by less than they must: 3:1 when enabled, as WCAG
// asks of large text and of icons, 1.8:1 when disabled. Each entry names the item.
QStringList unreadable(QQuickWindow* window, const QImage& picture);

}  // namespace zephlora::test_support
