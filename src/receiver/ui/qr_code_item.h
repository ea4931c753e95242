#pragma once

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QQuickPaintedItem>

namespace zephlora {

// Draws the QR code of `text` with sharp modules, stretched to the item's size less a white
// margin of `margin` on every side. Draws nothing when the text yields no code.
class QrCodeItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(QrCode)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(qreal margin READ margin WRITE setMargin NOTIFY marginChanged)
    Q_PROPERTY(bool valid READ valid NOTIFY textChanged)

public:
    explicit QrCodeItem(QQuickItem* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    qreal margin() const { return margin_; }
    void setMargin(qreal margin);
    bool valid() const { return !code_.isNull(); }

    void paint(QPainter* painter) override;

signals:
    void textChanged();
    void marginChanged();

private:
    QString text_;
    qreal margin_ = 10;
    QImage code_;
};

}  // namespace zephlora
