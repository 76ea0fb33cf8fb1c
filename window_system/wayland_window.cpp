// SPDX-License-Identifier: GPL-3.0-or-later
#include "wayland_window.h"

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QWidget>

namespace orvalis {

namespace {

constexpr Qt::WindowStates kEnlarged = Qt::WindowMaximized | Qt::WindowFullScreen;

class EnlargingRefusal : public QObject {
  public:
    explicit EnlargingRefusal(QWidget& window) : QObject(&window), window_(window) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == &window_ && e->type() == QEvent::WindowStateChange &&
            (window_.windowState() & kEnlarged)) {
            // Queued: the toolkit first takes the state it has just acknowledged.
            QMetaObject::invokeMethod(
                &window_, [w = &window_] { w->setWindowState(w->windowState() & ~kEnlarged); },
                Qt::QueuedConnection);
        }
        return false;
    }

  private:
    QWidget& window_;
};

}  // namespace

bool on_wayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

void set_fixed_window_size(QWidget& window, QSize size) {
    window.setFixedSize(size);
    if (on_wayland()) window.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

void refuse_enlarging(QWidget& window) {
    if (on_wayland()) window.installEventFilter(new EnlargingRefusal(window));
}

}  // namespace orvalis
