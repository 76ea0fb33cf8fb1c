#pragma once
// The program's command line: --help, --version, --list-sources, --source NAME and
// --update-rate 40|20|13, beside the toolkit's own options.
#include "pulse_wave_input.h"

// What needs no window (help, version, the list of sources, a command line the program cannot
// take) is done here, before the toolkit looks for a display, and ends the program: status 0,
// 1 when no sound server answers the list, 2 with the usage for a wrong command line.
void act_on_command_line_before_the_display(int argc, char** argv);

// Once the application has taken the toolkit's own options: the capture the user asked for. A
// command line the program cannot take ends it with the usage and status 2.
orvalis::PulseInputOptions capture_options_from_command_line();
