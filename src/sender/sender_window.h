#pragma once

#include <QObject>
#include <QString>

namespace zephlora {

// The window a send controller shows its item in, as the controller sees it. A display makes it
// (the command line has none), as a child of the controller.
class SenderWindow : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void setTitle(const QString& title) = 0;
    // Shows the window, brings it forward and asks for the keyboard.
    virtual void present() = 0;
    virtual bool isVisible() const = 0;

signals:
    // The window was closed or hidden.
    void hidden();
};

}  // namespace zephlora
