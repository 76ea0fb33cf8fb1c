// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's command line: --help, --help-all, --version, --list-sources, --source NAME and
// --update-rate 40|20|13, among the toolkit's own options (-platform, -display, -style, ...).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pulse_wave_input.h"

namespace orvalis {

// An argument vector over copies of its words, for an application to keep.
class ArgumentVector {
  public:
    explicit ArgumentVector(std::vector<std::string> words);
    ArgumentVector(const ArgumentVector&) = delete;
    ArgumentVector& operator=(const ArgumentVector&) = delete;
    int& argc() { return argc_; }
    char** argv() { return pointers_.data(); }

  private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;  // into words_, with the closing null
    int argc_ = 0;
};

class MeterCommandLine {
  public:
    // What needs no window (help, version, the list of sources, a command line the program cannot
    // take) is done here, before the toolkit looks for a display, and ends the program: status 0,
    // 1 when no sound server answers the list, 2 with the usage for a wrong command line. The
    // toolkit's options, wherever they stand, never stop the program's own from acting.
    MeterCommandLine(int argc, char** argv);

    // For QApplication: the program's name and the toolkit's options, each written the way the
    // toolkit reads it (a value given after '=' as the next word).
    ArgumentVector& toolkit_arguments() { return *toolkit_; }

    // The capture the user asked for.
    const PulseInputOptions& capture() const { return capture_; }
    // The source --source names for this run; nothing without it (the stored one applies).
    std::optional<std::string> source_for_this_run() const {
        if (!source_given_) return std::nullopt;
        return capture_.source;
    }

  private:
    std::unique_ptr<ArgumentVector> toolkit_;
    PulseInputOptions capture_;
    bool source_given_ = false;
};

}  // namespace orvalis
