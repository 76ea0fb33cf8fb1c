// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// libpulse's main-loop interface (pa_mainloop_api) over Qt's event dispatcher on the thread that
// makes it: descriptors through QSocketNotifier, time events through one precise QTimer for the
// nearest of them, defer events through one zero-time QTimer. Every callback runs on that thread
// from Qt's own loop, with no GLib source of libpulse's in between: GLib takes such a source's
// descriptors out of its poll and puts them back around every dispatch, which costs four eventfd
// writes and a second poll and read on each wake-up.
//
// An event freed inside a callback is only marked; it is deleted, and its destroy callback run,
// once the outermost callback of ours has returned. One freed outside any callback goes at once.
// The destructor frees what is left and runs those destroy callbacks too. A loop must not be
// destroyed from inside one of its own callbacks.
#include <pulse/mainloop-api.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace orvalis {

// Runs Qt's loop, and libpulse's callbacks on it, until `done` or the deadline.
template <typename Done>
void run_until(const QDeadlineTimer& deadline, Done done) {
    // Wakes the loop at the deadline even when nothing else happens. Precise, and started again
    // whenever it has fired while the deadline is still ahead: a coarse timer may fire up to 5 %
    // early, and the loop would then sleep on until libpulse's own timeout, 30 s away.
    QTimer wake;
    wake.setTimerType(Qt::PreciseTimer);
    wake.setSingleShot(true);
    while (!done() && !deadline.hasExpired()) {
        if (!wake.isActive() && !deadline.isForever()) {
            wake.start(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0)));
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

class QtPulseMainloop {
  public:
    QtPulseMainloop();
    ~QtPulseMainloop();
    QtPulseMainloop(const QtPulseMainloop&) = delete;
    QtPulseMainloop& operator=(const QtPulseMainloop&) = delete;

    pa_mainloop_api* api() { return &api_; }

  private:
    friend struct ::pa_io_event;
    struct Watch;
    class Dispatch;

    static QtPulseMainloop* self(pa_mainloop_api* a);

    static pa_io_event* io_new(pa_mainloop_api* a, int fd, pa_io_event_flags_t events,
                               pa_io_event_cb_t cb, void* userdata);
    static void io_enable(pa_io_event* e, pa_io_event_flags_t events);
    static void io_free(pa_io_event* e);
    static pa_time_event* time_new(pa_mainloop_api* a, const struct timeval* tv,
                                   pa_time_event_cb_t cb, void* userdata);
    static void time_restart(pa_time_event* e, const struct timeval* tv);
    static void time_free(pa_time_event* e);
    static pa_defer_event* defer_new(pa_mainloop_api* a, pa_defer_event_cb_t cb, void* userdata);
    static void defer_enable(pa_defer_event* e, int b);
    static void defer_free(pa_defer_event* e);
    // The destroy callback of an event of any kind.
    template <typename Event, typename Destroy>
    static void set_destroy(Event* e, Destroy cb) {
        e->destroy = cb;
    }
    static void quit(pa_mainloop_api* a, int retval);

    void changed();
    template <typename Event>
    void mark_freed(Event& e);
    void watch(pa_io_event* e);
    Watch* claim(int fd, QSocketNotifier::Type type);
    void ready(Watch* w);
    void expire();
    void run_defers();
    void reap();
    void settle();

    pa_mainloop_api api_{};
    std::vector<std::unique_ptr<pa_io_event>> ios_;
    std::vector<std::unique_ptr<pa_time_event>> times_;
    std::vector<std::unique_ptr<pa_defer_event>> defers_;
    // Notifiers, kept for reuse.
    std::vector<std::unique_ptr<Watch>> watches_;
    // Callbacks of ours on the stack.
    int depth_ = 0;
    // Some event freed and not yet deleted.
    bool dead_ = false;
    // Single shot at the nearest armed time event, and the time it is set for.
    QTimer time_timer_;
    std::chrono::steady_clock::time_point timer_due_;
    // Zero time: runs the enabled defer events once per loop iteration.
    QTimer defer_timer_;
};

}  // namespace orvalis
