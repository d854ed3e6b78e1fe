// wavecore-acquire: acquire waveforms from one board into an HDF5 file.
// The board is configured from options or a settings file, acquires N
// events or for T seconds (or until Ctrl-C), and every event goes to the
// file: one dataset of samples per channel, the time tags, event counters
// and patterns, and the board description and settings as attributes.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "acquisition.hpp"
#include "board_words.hpp"
#include "run_file.hpp"

namespace {

using namespace wavecore::tools;

// Status 1 means that the board, the acquisition or the file failed. Status 2 is returned only for
// command-line errors, which are all found before the board is opened, so a caller seeing 2 knows
// that no acquisition was started.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr uint32_t kLargestEventsPerRead = 1024;

// Zero means that no stop was asked for; signal numbers are positive. volatile sig_atomic_t is a
// type that a signal handler may write while the main flow reads it, so the handler does nothing
// beyond this one store.
volatile std::sig_atomic_t stopSignal = 0;

// The first Ctrl-C (or SIGTERM) asks for a clean stop; the handler then
// gives way, so that a second one ends the program at once.
extern "C" void requestStop(int signal) {
    stopSignal = signal;
}

void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = requestStop;
    // SA_RESETHAND works for each signal separately: after a first SIGINT a second SIGINT has the
    // default action, but a first SIGTERM still comes to the handler. SA_RESTART is not set, so a
    // blocking system call may return early with EINTR when the signal arrives.
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// "CH=VALUE" with CH a channel (or group) number and VALUE below `largest`.
bool parseChannelValue(const std::string& text, uint64_t largest, ChannelValue* entry) {
    // The text is split at the first equals sign: "3=0x8000" gives "3" and "0x8000". The entry is
    // written only after both parts have parsed, so the caller's entry is unchanged when the
    // result is false.
    const auto equals = text.find('=');
    uint64_t channel = 0, value = 0;
    if (equals == std::string::npos ||
        !parseUnsigned(text.substr(0, equals), QARN_DGTZ_MAX_CHANNELS - 1, &channel) ||
        !parseUnsigned(text.substr(equals + 1), largest, &value))
        return false;
    *entry = {static_cast<uint32_t>(channel), static_cast<uint32_t>(value)};
    return true;
}

// The progress line: events, events a second, megabytes a second.  On a
// terminal it is rewritten in place a few times a second, elsewhere one
// line a second.
class ProgressLine {
  public:
    // The terminal check is made once and on stderr, where the line goes, so redirecting stdout
    // does not change the style of the output.
    explicit ProgressLine(bool quiet) : quiet_(quiet), terminal_(isatty(STDERR_FILENO) == 1) {}

    void show(const RunTotals& totals) {
        if (quiet_) return;
        const double interval = terminal_ ? 0.25 : 1.0;
        // shownAt_ starts at -1, so a first call at 0 seconds already has an interval of 1 and
        // prints in both styles. After that a terminal needs 0.25 s between prints and other
        // outputs 1 s; calls in between are dropped.
        if (totals.seconds - shownAt_ < interval) return;
        shownAt_ = totals.seconds;
        print(totals);
    }
    // Prints without regard to the interval, because the last totals may have come too soon after
    // the previous print to be shown. On a terminal the line has no newline of its own, so one is
    // added here to keep later messages off it.
    void end(const RunTotals& totals) {
        if (quiet_) return;
        print(totals);
        if (terminal_) std::fputc('\n', stderr);
    }

  private:
    void print(const RunTotals& totals) const {
        // The tiny substitute avoids a division by zero before any time has passed. Both rates are
        // averages over the whole run, not over the last interval: 500 events in 2 s show as 250.0
        // events/s.
        const double seconds = totals.seconds > 0 ? totals.seconds : 1e-9;
        // The carriage return goes back to the start of the line, and the three trailing spaces
        // cover what a slightly longer previous line would leave behind.
        std::fprintf(stderr, "%s%llu events  %.1f events/s  %.2f MB/s  %.1f s%s",
                     terminal_ ? "\r" : "", static_cast<unsigned long long>(totals.events),
                     static_cast<double>(totals.events) / seconds,
                     static_cast<double>(totals.bytes) / 1e6 / seconds, totals.seconds,
                     terminal_ ? "   " : "\n");
        std::fflush(stderr);
    }

    bool quiet_;
    bool terminal_;
    double shownAt_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Acquire waveforms from a digitizer board into an HDF5 file.\n"
        "Stops after --events events or --seconds seconds, or on Ctrl-C; the file then holds "
        "every event read.\nThe communication library is chosen by WAVECORE_LINK "
        "(\"simulated\" or a library path)."};
    app.set_config("-c,--config", "", "read options from this file (key = value, long names)");
    std::string placeWord = "usb:0", output, channelsWord;
    std::vector<std::string> offsetWords, thresholdWords, triggerWords;
    AcquireSettings settings;
    bool force = false, quiet = false;
    app.add_option("-b,--board", placeWord, "board: usb:LINK or optical:LINK:NODE[:VMEBASE]")
        ->capture_default_str();
    app.add_option("-o,--output", output, "HDF5 file to write")->required();
    app.add_option("-n,--events", settings.eventLimit, "stop after this many events")
        ->check(CLI::PositiveNumber);
    app.add_option("-t,--seconds", settings.secondsLimit, "stop after this many seconds")
        ->check(CLI::PositiveNumber);
    app.add_option("--record-length", settings.recordLength, "samples per channel")
        ->check(CLI::Range(int64_t{1}, int64_t{0xFFFFFFFF}));
    app.add_option("--post-trigger", settings.postTrigger,
                   "percent of the record after the trigger")
        ->check(CLI::Range(0, 100));
    app.add_option("--channels", channelsWord,
                   "enable mask, e.g. 0xFF (groups of eight channels on Hazel boards); "
                   "default: all");
    app.add_option("--dc-offset", offsetWords,
                   "CH=VALUE: DC offset DAC value 0..0xFFFF (0x8000 mid-scale) of a channel "
                   "(group on Hazel); repeatable");
    app.add_option("--threshold", thresholdWords,
                   "CH=VALUE: self-trigger threshold in ADC counts of a channel (group on "
                   "Hazel); repeatable");
    app.add_option("--trigger", triggerWords,
                   "trigger source: software (sent by this program before each read), external "
                   "(TRG-IN), self (the enabled channels); repeatable; default software")
        ->check(CLI::IsMember({"software", "external", "self"}));
    app.add_option("--events-per-read", settings.eventsPerRead,
                   "events the board gives in one block transfer")
        ->check(CLI::Range(uint32_t{1}, kLargestEventsPerRead))
        ->capture_default_str();
    app.add_flag("--force", force, "replace an existing output file");
    app.add_flag("-q,--quiet", quiet, "no progress line");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 also reports a request for help as a ParseError, with exit status 0. Every other
        // parse error becomes the usage status, whatever number CLI11 gives it.
        return app.exit(e) == 0 ? 0 : kExitUsage;
    }

    // Returns the status as well as printing, so that each check below can report and leave main
    // in one statement.
    auto usage = [](const std::string& message) {
        std::cerr << "wavecore-acquire: " << message << "\n";
        return kExitUsage;
    };
    std::string error;
    if (!parsePlace(placeWord, &settings.place, &error)) return usage(error);
    if (!channelsWord.empty()) {
        uint64_t mask = 0;
        // Without --channels the mask in the settings keeps its default. A zero mask would enable
        // nothing and is refused; the signed 64-bit field takes even 0xFFFFFFFF without turning
        // negative.
        if (!parseUnsigned(channelsWord, 0xFFFFFFFF, &mask) || mask == 0)
            return usage("--channels " + channelsWord + ": a non-zero mask such as 0xFF is needed");
        settings.enableMask = static_cast<int64_t>(mask);
    }
    for (const auto& word : offsetWords) {
        ChannelValue entry;
        if (!parseChannelValue(word, 0xFFFF, &entry))
            return usage("--dc-offset " + word + ": CH=VALUE with VALUE in 0..0xFFFF is needed");
        settings.dcOffsets.push_back(entry);
    }
    for (const auto& word : thresholdWords) {
        ChannelValue entry;
        // The limit is only what fits in 32 bits. The board is not open yet, so its ADC range
        // cannot be checked here.
        if (!parseChannelValue(word, 0xFFFFFFFF, &entry))
            return usage("--threshold " + word + ": CH=VALUE with VALUE in ADC counts is needed");
        settings.thresholds.push_back(entry);
    }
    if (!triggerWords.empty()) {
        // Naming a source replaces the default instead of adding to it: "--trigger external" alone
        // turns the software trigger off. The flags are then or-ed together, so sources can be
        // combined and their order or repetition makes no difference.
        settings.softwareTrigger = settings.externalTrigger = settings.selfTrigger = false;
        for (const auto& word : triggerWords) {
            settings.softwareTrigger |= word == "software";
            settings.externalTrigger |= word == "external";
            settings.selfTrigger |= word == "self";
        }
    }
    namespace fs = std::filesystem;
    // The temporary name is checked too, because an earlier incomplete run may have left its
    // events there. This happens before the board is opened, so a refusal costs no configuration.
    for (const std::string& path : {output, RunFile::temporaryPath(output)}) {
        std::error_code ignored;
        if (!force && fs::exists(path, ignored))
            return usage(path + " exists; name another file or give --force to replace it");
    }

    AcquisitionRun run(settings);
    // The board is opened and configured before RunFile is created, so a board that fails here
    // leaves no new file behind. configure is called only if the open succeeded.
    if (!run.opened() || !run.configure()) {
        std::cerr << "wavecore-acquire: " << run.error() << "\n";
        return kExitFailure;
    }
    std::string written;
    try {
        RunFile file(output, settings);
        // Until this call Ctrl-C has its default action and ends the program at once. From here on
        // it only sets the flag that the stop function passed to run reads.
        catchStopSignals();
        ProgressLine progress(quiet);
        const bool ok = run.run(
            file, [] { return stopSignal != 0; },
            [&](const RunTotals& totals) { progress.show(totals); });
        progress.end(run.totals());
        // finish is called for a failed run as well, so the events read before the error are kept.
        // The path it returns is the one to report, since a failed run stays under the temporary
        // name.
        written = file.finish(run.totals(), ok, ok ? std::string() : run.error());
        if (!ok) {
            std::cerr << "wavecore-acquire: acquisition failed: " << run.error() << "; the "
                      << run.totals().events << " events read before are in " << written
                      << " (marked incomplete)\n";
            return kExitFailure;
        }
    } catch (const std::exception& e) {
        // RunFile's constructor and finish report their errors by throwing. The file object is
        // local to the try block, so it has already been destroyed when this message is printed.
        std::cerr << "wavecore-acquire: " << e.what() << "\n";
        return kExitFailure;
    }
    const RunTotals& totals = run.totals();
    // The summary goes to stderr and is printed even with --quiet, which silences only the
    // progress line.
    std::fprintf(stderr, "wrote %llu events (%s) in %.1f s to %s\n",
                 static_cast<unsigned long long>(totals.events), totals.stopReason.c_str(),
                 totals.seconds, written.c_str());
    return 0;
}
