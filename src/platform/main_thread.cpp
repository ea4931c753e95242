#include "platform/main_thread.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace zephlora {

void postToMainThread(std::function<void()> work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return;
    }
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

}  // namespace zephlora
