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
#include <cstdint>
#include <ctime>
#include <utility>

namespace orvalis {

namespace {

constexpr std::array kQuitSignals = {SIGTERM, SIGINT, SIGHUP};
// How long a close may take before another signal ends the program at once: a drain takes a
// buffer or two, a person's second Ctrl+C comes later than this.
constexpr std::int64_t kGraceNs = 2'000'000'000;

// Shared with the handler, so only what a signal handler may touch: lock-free atomics.
std::atomic<int> write_end{-1};
std::atomic<std::int64_t> first_signal_at{0};  // CLOCK_MONOTONIC, ns; 0 before any signal
static_assert(std::atomic<int>::is_always_lock_free &&
              std::atomic<std::int64_t>::is_always_lock_free);

std::int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);  // safe in a signal handler
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void set_action(int number, void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(number, &action, nullptr);
}

extern "C" void on_quit_signal(int number) {
    const std::int64_t now = monotonic_ns();
    std::int64_t first = 0;
    if (!first_signal_at.compare_exchange_strong(first, now) && now - first >= kGraceNs) {
        // The close the first one asked for has not ended the program: end now, as the signal
        // would have. It stays blocked until this handler returns, and then acts.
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

QuitOnSignals::QuitOnSignals(std::function<void()> quit) : quit_(std::move(quit)) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) return;
    read_end_ = ends[0];
    write_end = ends[1];
    first_signal_at = 0;
    notifier_ = std::make_unique<QSocketNotifier>(read_end_, QSocketNotifier::Read);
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
    close(read_end_);
    close(write_end.exchange(-1));
}

void QuitOnSignals::take_signals() {
    std::array<char, 16> bytes;
    while (read(read_end_, bytes.data(), bytes.size()) > 0) {
    }
    quit_();
}

}  // namespace orvalis
