// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// SIGTERM, SIGINT and SIGHUP, the signals that ask a program to end (unless it was started with
// them ignored), taken on the event loop and handed to the program's own end (the toolkit's
// quit by default), as the end of the desktop session is: it closes the program's windows as
// their close boxes do (a modal one first, then the meter with its drain and its saved place).
// Without this they would end the program at once, unsaved, with status 128 + the signal.
//
// The handler only writes the signal's number into a socket pair, which a notifier on the event
// loop reads. More signals while the close is under way ask for the quit again, which the close
// absorbs (a terminal that closes can send SIGHUP twice: itself and through the shell). A signal
// that comes 2 s or more after the first, the program still running, ends it at once as the
// signal would have (status 128 + its number): a second Ctrl+C ends a meter whose close hangs.
#include <QCoreApplication>
#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace orvalis {

class QuitOnSignals {
  public:
    // From now until destroyed; one at a time. Needs the QApplication. `quit` runs on the event
    // loop at each signal.
    explicit QuitOnSignals(std::function<void()> quit = &QCoreApplication::quit);
    // The signals' default actions back.
    ~QuitOnSignals();
    QuitOnSignals(const QuitOnSignals&) = delete;
    QuitOnSignals& operator=(const QuitOnSignals&) = delete;

  private:
    void take_signals();

    std::function<void()> quit_;
    int read_end_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<int> taken_;  // the signals handled here
};

}  // namespace orvalis
