// SPDX-License-Identifier: GPL-3.0-or-later
#include "qt_pulse_mainloop.h"

#include <sys/time.h>

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <chrono>

namespace {

// The monotonic clock (CLOCK_MONOTONIC), the one libpulse's own loop keeps its time events on.
using Clock = std::chrono::steady_clock;

}  // namespace

struct pa_io_event {
    orvalis::QtPulseMainloop* loop = nullptr;
    int fd = -1;
    pa_io_event_flags_t events = PA_IO_EVENT_NULL;
    pa_io_event_cb_t cb = nullptr;
    void* userdata = nullptr;
    pa_io_event_destroy_cb_t destroy = nullptr;
    bool dead = false;
    // Claimed when a direction is first wanted, kept while the event lives.
    orvalis::QtPulseMainloop::Watch* read = nullptr;
    orvalis::QtPulseMainloop::Watch* write = nullptr;
};

struct pa_time_event {
    orvalis::QtPulseMainloop* loop = nullptr;
    pa_time_event_cb_t cb = nullptr;
    void* userdata = nullptr;
    pa_time_event_destroy_cb_t destroy = nullptr;
    bool dead = false;
    bool armed = false;
    timeval when{};  // as libpulse gave it, handed back to the callback
    Clock::time_point due;
};

struct pa_defer_event {
    orvalis::QtPulseMainloop* loop = nullptr;
    pa_defer_event_cb_t cb = nullptr;
    void* userdata = nullptr;
    pa_defer_event_destroy_cb_t destroy = nullptr;
    bool dead = false;
    bool enabled = false;
};

namespace orvalis {

namespace {

pa_io_event_flags_t flag_of(QSocketNotifier::Type type) {
    return type == QSocketNotifier::Read ? PA_IO_EVENT_INPUT : PA_IO_EVENT_OUTPUT;
}

// libpulse gives a loop that is not its own absolute times on gettimeofday's clock (it marks a
// time as monotonic only for its own loop). Like that loop, the time becomes a point on the
// monotonic clock at once, so a later step of the wall clock does not move it.
Clock::time_point due_of(const timeval& tv) {
    timeval now{};
    gettimeofday(&now, nullptr);
    return Clock::now() + std::chrono::seconds(tv.tv_sec - now.tv_sec) +
           std::chrono::microseconds(tv.tv_usec - now.tv_usec);
}

// A new event of `loop`'s, kept in `events`, with its callback.
template <typename Event, typename Callback>
Event* add_event(QtPulseMainloop* loop, std::vector<std::unique_ptr<Event>>& events, Callback cb,
                 void* userdata) {
    auto e = std::make_unique<Event>();
    e->loop = loop;
    e->cb = cb;
    e->userdata = userdata;
    events.push_back(std::move(e));
    return events.back().get();
}

// The freed events out of `events`, in their order.
template <typename Event>
std::vector<std::unique_ptr<Event>> take_dead(std::vector<std::unique_ptr<Event>>& events) {
    const auto first_dead =
        std::stable_partition(events.begin(), events.end(), [](const auto& e) { return !e->dead; });
    std::vector<std::unique_ptr<Event>> dead(std::make_move_iterator(first_dead),
                                             std::make_move_iterator(events.end()));
    events.erase(first_dead, events.end());
    return dead;
}

// Runs the destroy callback of each of `events`. By index: a callback may still make or free
// events, which only marks them.
template <typename Event>
void run_destroy_callbacks(pa_mainloop_api* api,
                           const std::vector<std::unique_ptr<Event>>& events) {
    for (std::size_t i = 0; i < events.size(); ++i) {
        Event* e = events[i].get();
        if (e->destroy != nullptr) {
            e->destroy(api, e, e->userdata);
        }
    }
}

}  // namespace

// One direction of a descriptor. Notifiers outlive their events and are handed on: libpulse
// frees a socket's event and makes a new one for the same socket around every read, and a
// notifier that stays enabled across that costs the dispatcher nothing.
struct QtPulseMainloop::Watch {
    Watch(int fd, QSocketNotifier::Type type) : notifier(fd, type) {}
    QSocketNotifier notifier;
    pa_io_event* owner = nullptr;  // null while free for another event
};

// A callback of ours on the stack. When the outermost one ends, the freed events go and the Qt
// side is brought in line with what the callbacks asked for.
class QtPulseMainloop::Dispatch {
  public:
    explicit Dispatch(QtPulseMainloop& loop) : loop_(loop) { ++loop_.depth_; }
    ~Dispatch() {
        if (loop_.depth_ == 1) {  // still counted, so destroy callbacks do not recurse here
            loop_.reap();
            loop_.settle();
        }
        --loop_.depth_;
    }
    Dispatch(const Dispatch&) = delete;
    Dispatch& operator=(const Dispatch&) = delete;

  private:
    QtPulseMainloop& loop_;
};

QtPulseMainloop::QtPulseMainloop() {
    api_.userdata = this;
    api_.io_new = &QtPulseMainloop::io_new;
    api_.io_enable = &QtPulseMainloop::io_enable;
    api_.io_free = &QtPulseMainloop::io_free;
    api_.io_set_destroy = &QtPulseMainloop::set_destroy<pa_io_event, pa_io_event_destroy_cb_t>;
    api_.time_new = &QtPulseMainloop::time_new;
    api_.time_restart = &QtPulseMainloop::time_restart;
    api_.time_free = &QtPulseMainloop::time_free;
    api_.time_set_destroy =
        &QtPulseMainloop::set_destroy<pa_time_event, pa_time_event_destroy_cb_t>;
    api_.defer_new = &QtPulseMainloop::defer_new;
    api_.defer_enable = &QtPulseMainloop::defer_enable;
    api_.defer_free = &QtPulseMainloop::defer_free;
    api_.defer_set_destroy =
        &QtPulseMainloop::set_destroy<pa_defer_event, pa_defer_event_destroy_cb_t>;
    api_.quit = &QtPulseMainloop::quit;

    // Precise: libpulse's timeouts are absolute and must not come early.
    time_timer_.setTimerType(Qt::PreciseTimer);
    time_timer_.setSingleShot(true);
    QObject::connect(&time_timer_, &QTimer::timeout, [this] { expire(); });
    defer_timer_.setInterval(0);
    QObject::connect(&defer_timer_, &QTimer::timeout, [this] { run_defers(); });
}

QtPulseMainloop::~QtPulseMainloop() {
    ++depth_;  // a destroy callback that frees another event only marks it
    time_timer_.stop();
    defer_timer_.stop();
    run_destroy_callbacks(&api_, ios_);
    run_destroy_callbacks(&api_, defers_);
    run_destroy_callbacks(&api_, times_);
}

QtPulseMainloop* QtPulseMainloop::self(pa_mainloop_api* a) {
    return static_cast<QtPulseMainloop*>(a->userdata);
}

// A change made outside any callback of ours is applied at once.
void QtPulseMainloop::changed() {
    if (depth_ == 0) {
        Dispatch apply(*this);
    }
}

// Only marked: reap() deletes it once the outermost callback has returned (at once outside one).
template <typename Event>
void QtPulseMainloop::mark_freed(Event& e) {
    e.dead = true;
    dead_ = true;
    changed();
}

// ---- io events

pa_io_event* QtPulseMainloop::io_new(pa_mainloop_api* a, int fd, pa_io_event_flags_t events,
                                     pa_io_event_cb_t cb, void* userdata) {
    QtPulseMainloop* loop = self(a);
    pa_io_event* e = add_event(loop, loop->ios_, cb, userdata);
    e->fd = fd;
    e->events = events;
    loop->watch(e);
    return e;
}

void QtPulseMainloop::io_enable(pa_io_event* e, pa_io_event_flags_t events) {
    e->events = events;
    e->loop->watch(e);
}

void QtPulseMainloop::io_free(pa_io_event* e) {
    for (Watch* w : {e->read, e->write}) {
        if (w != nullptr) {
            w->owner = nullptr;  // settle() stops it unless a new event takes it first
        }
    }
    e->read = e->write = nullptr;
    e->loop->mark_freed(*e);  // outside a callback the descriptor may be closed right after this
}

// Hangup and error have no notifier of their own: Qt's read notifier fires on them, and libpulse
// learns of them from the read that the input event makes it do. A direction no longer wanted
// keeps its notifier until settle(), since libpulse mostly asks for it again before the loop
// polls.
void QtPulseMainloop::watch(pa_io_event* e) {
    const auto want = [&](Watch*& w, QSocketNotifier::Type type) {
        if ((e->events & flag_of(type)) == 0) {
            return;
        }
        if (w == nullptr) {
            w = claim(e->fd, type);
            w->owner = e;
        } else if (!w->notifier.isEnabled()) {
            w->notifier.setEnabled(true);
        }
    };
    want(e->read, QSocketNotifier::Read);
    want(e->write, QSocketNotifier::Write);
    changed();
}

// An enabled notifier for `fd`: a free one still on it (its event was freed in this dispatch),
// else a free stopped one moved to it, else a new one.
QtPulseMainloop::Watch* QtPulseMainloop::claim(int fd, QSocketNotifier::Type type) {
    Watch* stopped = nullptr;
    for (const auto& w : watches_) {
        if (w->owner != nullptr || w->notifier.type() != type) {
            continue;
        }
        if (w->notifier.isEnabled() && w->notifier.socket() == fd) {
            return w.get();
        }
        if (!w->notifier.isEnabled() && stopped == nullptr) {
            stopped = w.get();
        }
    }
    if (stopped != nullptr) {
        stopped->notifier.setSocket(fd);
        stopped->notifier.setEnabled(true);
        return stopped;
    }
    watches_.push_back(std::make_unique<Watch>(fd, type));
    Watch* w = watches_.back().get();
    QObject::connect(&w->notifier, &QSocketNotifier::activated, [this, w] { ready(w); });
    return w;
}

void QtPulseMainloop::ready(Watch* w) {
    Dispatch d(*this);
    pa_io_event* e = w->owner;
    const pa_io_event_flags_t flag = flag_of(w->notifier.type());
    if (e != nullptr && (e->events & flag) != 0) {
        e->cb(&api_, e, e->fd, flag, e->userdata);
    }
}

// ---- time events

pa_time_event* QtPulseMainloop::time_new(pa_mainloop_api* a, const struct timeval* tv,
                                         pa_time_event_cb_t cb, void* userdata) {
    QtPulseMainloop* loop = self(a);
    pa_time_event* e = add_event(loop, loop->times_, cb, userdata);
    time_restart(e, tv);
    return e;
}

void QtPulseMainloop::time_restart(pa_time_event* e, const struct timeval* tv) {
    e->armed = tv != nullptr;  // no time: disabled until restarted with one
    if (tv != nullptr) {
        e->when = *tv;
        e->due = due_of(*tv);
    }
    e->loop->changed();
}

void QtPulseMainloop::time_free(pa_time_event* e) { e->loop->mark_freed(*e); }

void QtPulseMainloop::expire() {
    Dispatch d(*this);
    const Clock::time_point now = Clock::now();
    // By index, over the events there were: a callback may make (they wait for the next round)
    // or free events, and nothing is deleted before this dispatch ends.
    for (std::size_t i = 0, n = times_.size(); i < n; ++i) {
        pa_time_event* e = times_[i].get();
        if (e->dead || !e->armed || e->due > now) {
            continue;
        }
        e->armed = false;  // once; the callback may restart it
        const timeval when = e->when;
        e->cb(&api_, e, &when, e->userdata);
    }
}

// ---- defer events

pa_defer_event* QtPulseMainloop::defer_new(pa_mainloop_api* a, pa_defer_event_cb_t cb,
                                           void* userdata) {
    QtPulseMainloop* loop = self(a);
    pa_defer_event* e = add_event(loop, loop->defers_, cb, userdata);
    e->enabled = true;  // as in libpulse's own loops
    loop->changed();
    return e;
}

void QtPulseMainloop::defer_enable(pa_defer_event* e, int b) {
    e->enabled = b != 0;
    e->loop->changed();
}

void QtPulseMainloop::defer_free(pa_defer_event* e) { e->loop->mark_freed(*e); }

void QtPulseMainloop::run_defers() {
    Dispatch d(*this);
    for (std::size_t i = 0, n = defers_.size(); i < n; ++i) {
        pa_defer_event* e = defers_[i].get();
        if (!e->dead && e->enabled) {
            e->cb(&api_, e, e->userdata);
        }
    }
}

// ---- the loop itself

// The loop is Qt's: quitting it ends the event loops of this thread with `retval`.
void QtPulseMainloop::quit(pa_mainloop_api*, int retval) {
    const QCoreApplication* app = QCoreApplication::instance();
    if (app != nullptr && app->thread() == QThread::currentThread()) {
        QCoreApplication::exit(retval);
    } else {
        QThread::currentThread()->exit(retval);
    }
}

// Deletes the freed events, running their destroy callbacks (which may free more).
void QtPulseMainloop::reap() {
    while (dead_) {
        dead_ = false;
        const auto ios = take_dead(ios_);
        const auto defers = take_dead(defers_);
        const auto times = take_dead(times_);
        run_destroy_callbacks(&api_, ios);
        run_destroy_callbacks(&api_, defers);
        run_destroy_callbacks(&api_, times);
    }
}

// Brings Qt's side in line before the loop polls again: exactly the wanted directions watched
// (a notifier left on a descriptor that libpulse freed, and may have closed, must not be
// polled), the time timer at the nearest armed event, the defer timer running while any defer
// event is enabled. Done once per dispatch, so what callbacks toggle back and forth in between
// costs the dispatcher nothing.
void QtPulseMainloop::settle() {
    for (const auto& w : watches_) {
        if (w->notifier.isEnabled() &&
            (w->owner == nullptr || (w->owner->events & flag_of(w->notifier.type())) == 0)) {
            w->notifier.setEnabled(false);
        }
    }

    const pa_time_event* next = nullptr;
    for (const auto& e : times_) {
        if (!e->dead && e->armed && (next == nullptr || e->due < next->due)) {
            next = e.get();
        }
    }
    if (next == nullptr) {
        time_timer_.stop();
    } else if (!time_timer_.isActive() || next->due != timer_due_) {
        using std::chrono::milliseconds;
        timer_due_ = next->due;
        const auto left = std::chrono::ceil<milliseconds>(next->due - Clock::now());
        // A long wait is cut short; expire() finds nothing due and this sets it again.
        time_timer_.start(std::clamp(left, milliseconds(0), milliseconds(3600 * 1000)));
    }

    const bool defer = std::any_of(defers_.begin(), defers_.end(),
                                   [](const auto& e) { return !e->dead && e->enabled; });
    if (defer && !defer_timer_.isActive()) {
        defer_timer_.start();
    } else if (!defer && defer_timer_.isActive()) {
        defer_timer_.stop();
    }
}

}  // namespace orvalis
