#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace zephlora {

// Turns SIGWINCH (the terminal changed its size) into a Qt signal on the main thread.
class ResizeWatcher : public QObject {
    Q_OBJECT

public:
    explicit ResizeWatcher(QObject* parent = nullptr);
    ~ResizeWatcher() override;

signals:
    void resized();

private:
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace zephlora
