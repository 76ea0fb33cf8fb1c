// SPDX-License-Identifier: GPL-3.0-or-later
#include "quit_on_signals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

namespace {

constexpr std::array kQuitSignals = {SIGTERM, SIGINT, SIGHUP};

// Shared with the handler, so only what a signal handler may touch: lock-free atomics.
std::atomic<int> write_end{-1};
std::atomic<int> read_end{-1};
std::atomic<bool> unread{false};  // a signal written that the event loop has not read yet
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void set_action(int number, void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(number, &action, nullptr);
}

extern "C" void on_quit_signal(int number) {
    if (unread.exchange(true)) {
        // The loop has not taken the last one: end now, as the signal would have. It stays
        // blocked until this handler returns, and then acts.
        set_action(number, SIG_DFL);
        raise(number);
        return;
    }
    const int saved = errno;
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const ssize_t written = write(write_end.load(), &byte, 1);
    errno = saved;
}

}  // namespace

QuitOnSignals::QuitOnSignals() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) return;
    read_end = ends[0];
    write_end = ends[1];
    notifier_ = std::make_unique<QSocketNotifier>(ends[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { take_signals(); });
    for (int number : kQuitSignals) {
        // One the program was started to ignore stays ignored (nohup's SIGHUP, a background
        // job's SIGINT).
        struct sigaction inherited = {};
        sigaction(number, nullptr, &inherited);
        if (inherited.sa_handler == SIG_IGN) continue;
        set_action(number, &on_quit_signal);
        taken_.push_back(number);
    }
}

QuitOnSignals::~QuitOnSignals() {
    if (!notifier_) return;
    for (int number : taken_) set_action(number, SIG_DFL);
    notifier_.reset();
    close(read_end.exchange(-1));
    close(write_end.exchange(-1));
    unread = false;
}

void QuitOnSignals::take_signals() {
    std::array<char, 16> bytes;
    while (read(read_end.load(), bytes.data(), bytes.size()) > 0) {
    }
    unread = false;
    QCoreApplication::quit();
}
