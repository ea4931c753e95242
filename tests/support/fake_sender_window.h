#pragma once

#include <QString>

#include "sender/mac_sender.h"

namespace zephlora::test_support {

// A send controller's window that is only its title and whether it is shown.
class FakeSenderWindow : public SenderWindow {
public:
    using SenderWindow::SenderWindow;

    void setTitle(const QString& title) override { title_ = title; }
    void present() override { visible_ = true; }
    bool isVisible() const override { return visible_; }

    QString title() const { return title_; }
    void close() {
        visible_ = false;
        emit hidden();
    }

    // What a controller's window factory makes.
    static SenderWindow* make(MacSender& owner) { return new FakeSenderWindow(&owner); }
    static FakeSenderWindow& of(MacSender& owner) {
        return *static_cast<FakeSenderWindow*>(owner.window());
    }

private:
    QString title_;
    bool visible_ = false;
};

}  // namespace zephlora::test_support
