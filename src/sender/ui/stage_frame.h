#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QQuickPaintedItem>

namespace zephlora {

// The send window's stage: a rounded rectangle with the ribbon gradient as its border, dashed
// while it waits for an item and stronger while files are dragged over it.
class StageFrame : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool targeted READ targeted WRITE setTargeted NOTIFY changed)
    Q_PROPERTY(bool dashed READ dashed WRITE setDashed NOTIFY changed)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY changed)
    Q_PROPERTY(QColor controlColor READ controlColor WRITE setControlColor NOTIFY changed)

public:
    static constexpr double kRadius = 18;

    explicit StageFrame(QQuickItem* parent = nullptr);

    bool targeted() const { return targeted_; }
    void setTargeted(bool targeted);
    bool dashed() const { return dashed_; }
    void setDashed(bool dashed);
    bool dark() const { return dark_; }
    void setDark(bool dark);
    QColor controlColor() const { return controlColor_; }
    void setControlColor(const QColor& colour);

    void paint(QPainter* painter) override;

signals:
    void changed();

private:
    bool targeted_ = false;
    bool dashed_ = true;
    bool dark_ = false;
    QColor controlColor_ = Qt::white;
};

}  // namespace zephlora
