// The command line read into what it asks of the program.

#include "app/UCommandLine.h"

namespace {

// Turns the argument list into one command value in a single pass from left to right, and supplies
// the texts that answer it. The first error, help or version request ends the pass, so later
// arguments are not looked at. Error texts made here are bare reasons; UsageLine adds the
// program's name and the usage.
TCommandLine UsageError(std::string Error) {
    TCommandLine Line;
    Line.Command = TCommand::cmUsageError;
    Line.Error = std::move(Error);
    return Line;
}

} // namespace

TCommandLine ParseCommandLine(int Argc, const char* const* Argv) {
    TCommandLine Line;
    bool HaveAddress = false;
    for (int I = 1; I < Argc; ++I) {
        const std::string_view Argument = Argv[I];
        if (Argument == "--help" || Argument == "-h") {
            // A fresh value drops an address or --run read earlier: "--run --help" gives help, but
            // "--run --run --help" is a usage error.
            return {TCommand::cmHelp, {}, false, {}};
        }
        if (Argument == "--version") {
            return {TCommand::cmVersion, {}, false, {}};
        }
        if (Argument == "--run") {
            if (Line.RunAtOnce) {
                return UsageError("--run given twice");
            }
            Line.RunAtOnce = true;
            continue;
        }
        // Addresses never begin with "-": such an argument is an option this program lacks.
        if (Argument.starts_with('-')) {
            return UsageError("unknown option " + std::string(Argument));
        }
        // An empty Address means that none was given, so an empty argument must not pass as one.
        if (Argument.empty()) {
            return UsageError("empty address");
        }
        if (HaveAddress) {
            return UsageError("more than one address");
        }
        HaveAddress = true;
        Line.Address = Argument;
    }
    // Checked only after the loop, because --run may stand before or after its address.
    if (Line.RunAtOnce && !HaveAddress) {
        return UsageError("--run needs an address");
    }
    return Line;
}

std::string UsageLine(std::string_view Error) {
    return "tarvo: " + std::string(Error) +
           "; usage: tarvo [ADDRESS | --run ADDRESS | --help | --version]";
}

// Unlike UsageLine's text, this one ends with its own line break.
std::string HelpText() {
    return "Usage: tarvo [ADDRESS]\n"
           "       tarvo --run ADDRESS\n"
           "Harvest the pictures of one web page into a new dated run folder.\n"
           "\n"
           "  ADDRESS      the page to put into the address box instead of the start page\n"
           "  --run        start the run at once, as a press of the button does\n"
           "  -h, --help   show this help and exit\n"
           "  --version    show the version and exit\n"
           "\n"
           "The save root and the language are read from tarvo.ini (lines save= and lang=en).\n";
}
