// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings_wait.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <vector>

#include "diagnostics.h"
#include "error_box.h"
#include "terminal_text.h"

namespace orvalis {

namespace {

// On the application while a pause runs, and after it while a close it kept waits to be carried
// out.
class WaitGuard final : public QObject {
  public:
    explicit WaitGuard(QObject* parent) : QObject(parent) {}

    void pause_begins() {
        ++pausing_;
        watch(true);
    }
    void pause_ends() {
        --pausing_;
        if (!closes_.empty() || quit_kept_) {
            carry_out_later();
        } else if (pausing_ == 0) {
            watch(false);
        }
    }

    bool pausing() const { return pausing_ > 0; }
    // A quit asked for during a pause: carried out once the pausing save is over.
    void keep_quit() { quit_kept_ = true; }

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (pausing_ > 0 && e->spontaneous()) {
            // The window system's close reaches the window's widget after its native window;
            // refused there, the window stays open and nothing else hears of it.
            auto* widget = qobject_cast<QWidget*>(watched);
            if (e->type() == QEvent::Close && widget != nullptr && widget->isWindow()) {
                keep(widget);
                e->ignore();
                return true;
            }
            if (e->isInputEvent()) return true;
        }
        // A modal window has gone: a kept close may be due.
        if (e->type() == QEvent::WindowUnblocked && !closes_.empty()) carry_out_later();
        return false;
    }

  private:
    void watch(bool on) {
        if (on == watching_) return;
        watching_ = on;
        if (on) {
            qApp->installEventFilter(this);
        } else {
            qApp->removeEventFilter(this);
        }
    }

    void keep(QWidget* window) {
        if (std::find(closes_.begin(), closes_.end(), window) == closes_.end()) {
            closes_.emplace_back(window);
        }
    }

    // From the event loop: a pause that begins meanwhile keeps the closes for its own end.
    void carry_out_later() {
        QMetaObject::invokeMethod(this, &WaitGuard::carry_out, Qt::QueuedConnection);
    }

    void carry_out() {
        if (pausing_ > 0) return;
        if (quit_kept_) {
            // The quit closes every window, modal ones first: the kept closes go with it.
            quit_kept_ = false;
            closes_.clear();
            watch(false);
            QCoreApplication::quit();
            return;
        }
        // Under a modal window (the failed save's message) the close would be refused: it waits
        // for that window to go.
        if (closes_.empty() || QApplication::activeModalWidget() != nullptr) return;
        const std::vector<QPointer<QWidget>> closes = std::move(closes_);
        closes_.clear();
        watch(false);
        for (const QPointer<QWidget>& kept : closes) {
            if (QWidget* window = kept.data(); window != nullptr && window->isVisible()) {
                window->close();
            }
        }
    }

    int pausing_ = 0;
    bool watching_ = false;
    bool quit_kept_ = false;
    std::vector<QPointer<QWidget>> closes_;
};

// Set by the first signal that asks the program to end.
bool ending_for_a_signal = false;

// Made at the first pause, and gone with the application.
WaitGuard* guard() {
    static QPointer<WaitGuard> made;
    if (made.isNull()) made = new WaitGuard(qApp);
    return made.data();
}

}  // namespace

void pause_while_metering(std::chrono::milliseconds step) {
    WaitGuard* const g = guard();
    if (g != nullptr) g->pause_begins();
    QEventLoop loop;
    QTimer::singleShot(step, &loop, &QEventLoop::quit);
    loop.exec();
    if (g != nullptr) g->pause_ends();
}

void keep_metering_while_waiting(HiveFileStore& store) {
    store.set_lock_wait(HiveFileStore::kLockWait, pause_while_metering);
}

void quit_after_saves() {
    ending_for_a_signal = true;
    WaitGuard* const g = guard();
    if (g != nullptr && g->pausing()) {
        report_diagnostic("the settings are being saved: the meter closes once that is over");
        g->keep_quit();
        return;
    }
    QCoreApplication::quit();
}

void report_unsaved(QWidget* parent, const QString& title, const QString& text) {
    if (!ending_for_a_signal) {
        show_warning(parent, title, text);
        return;
    }
    // One line: the box's paragraphs run on.
    QString line = text.simplified();
    if (!line.isEmpty()) line[0] = line[0].toLower();
    report_diagnostic(terminal_text(line.toStdString()));
}

}  // namespace orvalis
