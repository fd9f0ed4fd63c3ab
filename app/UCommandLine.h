#pragma once

#include <string>
#include <string_view>

// What the command line asks of the program:
//   tarvo [ADDRESS]       the window, with ADDRESS in the address box
//   tarvo --run ADDRESS   the same, and the run starts at once
//   tarvo --help | -h     the help text
//   tarvo --version       the version
// Anything else is a usage error.
enum class TCommand { cmWindow, cmHelp, cmVersion, cmUsageError };

struct TCommandLine {
    TCommand Command{TCommand::cmWindow};
    // The address for the address box, as the bytes were given; empty keeps the default one.
    std::string Address;
    bool RunAtOnce{false};
    // What is wrong with the command line, for a usage error.
    std::string Error;
};

// Reads the arguments after the program's name (argv[1] to argv[argc - 1]) in order; --help
// and --version answer at once, as soon as they are read.
TCommandLine ParseCommandLine(int Argc, const char* const* Argv);

// The one line printed to standard error for a usage error.
std::string UsageLine(std::string_view Error);
// The text --help prints.
std::string HelpText();
