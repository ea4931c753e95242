#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace zephlora {

// Turns SIGINT and SIGTERM into a Qt signal on the main thread, so that a command can stop
// cleanly instead of dying in the middle of a write.
class SignalWatcher : public QObject {
    Q_OBJECT

public:
    explicit SignalWatcher(QObject* parent = nullptr);
    ~SignalWatcher() override;

signals:
    void interrupted(int signal);

private:
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace zephlora
