#include "settings_wait.h"

#include <QEventLoop>
#include <QTimer>
#include <chrono>

void keep_metering_while_waiting(orvalis::HiveFileStore& store) {
    store.set_lock_wait(orvalis::HiveFileStore::kLockWait, [](std::chrono::milliseconds step) {
        QEventLoop loop;
        QTimer::singleShot(step, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    });
}
