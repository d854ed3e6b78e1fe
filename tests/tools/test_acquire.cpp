// wavecore-acquire: the acquisition run in this process against the board
// model's own samples and the file read back; the program itself as a user
// runs it (options, a board that does not open, Ctrl-C).
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "acquisition.hpp"
#include "hdf5_reader.hpp"
#include "qarnsim.h"
#include "run_file.hpp"
#include "subprocess.hpp"

namespace {

using namespace wavecore::tools;
namespace fs = std::filesystem;

// Holds copies of an event's header fields and samples, so the test can compare them with the file
// long after the event call has returned.
struct RecordedEvent {
    uint32_t counter, timeTag, pattern, channelMask;
    std::vector<std::vector<uint16_t>> samples;  // per channel of the run
};

// Passes every event on to the file, after comparing its samples with the
// ADC samples the simulated board stored for it (one event per read, so the
// event read is the board's last).
class CheckingSink : public EventSink {
  public:
    // The sink borrows the file, which must outlive it; simBoard is the handle used to ask the
    // simulator for its samples.
    CheckingSink(RunFile& file, int simBoard) : file_(file), simBoard_(simBoard) {}

    void begin(const RunDescription& run) override {
        // The description is kept because event needs its channels, record length and sample
        // width; begin must therefore come before the first event.
        run_ = run;
        file_.begin(run);
    }
    // For each channel, widens the samples to 16 bits, compares them with the simulator's and
    // records them. The event goes on to the file last and whatever the comparison gave, so file
    // and recording hold the same events in the same order.
    void event(const EventView& event) override {
        RecordedEvent recorded{event.info->EventCounter,
                               event.info->TriggerTimeTag,
                               event.info->Pattern,
                               event.info->ChannelMask,
                               {}};
        for (size_t i = 0; i < run_.channels.size(); ++i) {
            std::vector<uint16_t> samples(run_.recordLength);
            // The element type follows the sample width: one-byte samples are read as uint8_t and
            // widened, so both kinds can be compared with the 16-bit truth.
            for (uint32_t s = 0; s < run_.recordLength; ++s)
                samples[s] = run_.bytesPerSample == 1
                                 ? static_cast<const uint8_t*>(event.samples[i])[s]
                                 : static_cast<const uint16_t*>(event.samples[i])[s];
            // The 16 spare places let a stored record that is longer than expected show up as a
            // size mismatch; with 96 samples the buffer has room for 112.
            std::vector<uint16_t> truth(run_.recordLength + 16);
            const int stored = qarnsim_last_samples(simBoard_, static_cast<int>(run_.channels[i]),
                                                    truth.data(), truth.size());
            // A negative result becomes an empty vector, which cannot equal a non-empty record, so
            // a failed lookup fails the comparison.
            truth.resize(static_cast<size_t>(std::max(stored, 0)));
            // EXPECT rather than ASSERT, because ASSERT would return here and the event would be
            // neither recorded nor written.
            EXPECT_EQ(samples, truth)
                << "event " << recorded.counter << " channel " << run_.channels[i];
            recorded.samples.push_back(std::move(samples));
        }
        events.push_back(std::move(recorded));
        file_.event(event);
    }

    std::vector<RecordedEvent> events;

  private:
    RunFile& file_;
    int simBoard_;
    RunDescription run_;
};

// The simulator lives in this process and is shared by the tests, so it is reset on both sides of
// each one. Each test also gets its own scratch directory, because GoogleTest builds a new fixture
// object per test.
class AcquireRun : public ::testing::Test {
  protected:
    void SetUp() override { qarnsim_reset(); }
    void TearDown() override { qarnsim_reset(); }
    ScratchDirectory scratch;
};

// Compares in two steps: CheckingSink holds the events read against the simulator while the run
// goes on, then the finished file is held against what the sink recorded. Together they tie the
// file to the board's own samples.
TEST_F(AcquireRun, FileHoldsEveryEventAsTheBoardStoredIt) {
    struct Case {
        int link;
        const char* family;
        const char* channels;  // dataset names
        uint64_t bytesPerSample;
    };
    const Case cases[] = {
        {0, "cedar", "ch00 ch01 ch02 ch03 ch04 ch05 ch06 ch07", 2},
        {1, "birch", "ch00 ch01 ch02 ch03 ch04 ch05 ch06 ch07", 1},
        {4, "hazel", "ch08 ch09 ch10 ch11 ch12 ch13 ch14 ch15", 2},  // group 1
        {8, "olive", "ch00 ch01", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        AcquireSettings settings;
        settings.place = {QARN_DGTZ_USB, c.link, 0, 0};
        settings.recordLength = 96;
        settings.postTrigger = 50;
        // The mask 0x2 has bit 1 set, which on this board selects group 1, channels 8 to 15. The
        // other cases pass -1 and expect every channel listed for them.
        settings.enableMask = c.link == 4 ? 0x2 : -1;
        settings.dcOffsets = {{0, 0x9000}};
        // CheckingSink depends on this: it asks for the board's last samples, which match the
        // event in hand only when each read brings one event.
        settings.eventsPerRead = 1;
        settings.eventLimit = 7;
        QarnSimSignal signal{1000, 3, 2, 10};
        const int simBoard = qarnsim_find(0, c.link, 0, 0);
        // Sets the same signal on 16 inputs whatever the board, which covers the highest channel
        // expected here, ch15.
        for (int input = 0; input < 16; ++input) qarnsim_set_signal(simBoard, input, &signal);

        const std::string path = scratch.file(std::string(c.family) + ".h5");
        AcquisitionRun run(settings);
        ASSERT_TRUE(run.opened()) << run.error();
        ASSERT_TRUE(run.configure()) << run.error();
        RunFile file(path, settings);
        CheckingSink sink(file, simBoard);
        // The first callback never asks for a stop, so the limit of 7 events ends the run; the
        // stop_reason check below relies on that.
        ASSERT_TRUE(run.run(
            sink, [] { return false; }, [](const RunTotals&) {}))
            << run.error();
        // The file must be finished before it is read back: success is shown by the final path
        // being returned and the temporary one being gone.
        EXPECT_EQ(file.finish(run.totals(), true, ""), path);
        EXPECT_FALSE(fs::exists(RunFile::temporaryPath(path)));

        const RunDescription& d = run.description();
        Hdf5Reader h5(path);
        ASSERT_TRUE(h5.ok());
        EXPECT_EQ(h5.integer("/", "complete"), 1u);
        EXPECT_EQ(h5.text("/", "stop_reason"), "events");
        EXPECT_EQ(h5.integer("/", "events"), 7u);
        EXPECT_EQ(h5.text("/board", "family"), c.family);
        EXPECT_EQ(h5.text("/board", "place"), "usb:" + std::to_string(c.link));
        EXPECT_EQ(h5.integer("/board", "serial_number"), d.info.SerialNumber);
        EXPECT_EQ(h5.integer("/settings", "record_length"), d.recordLength);
        EXPECT_EQ(h5.integer("/settings", "post_trigger"), d.postTrigger);

        std::string names;
        // Joins the names with single spaces to match the form in the case table, as in "ch00
        // ch01".
        for (const auto& name : h5.members("/channels")) names += (names.empty() ? "" : " ") + name;
        EXPECT_EQ(names, c.channels);
        // ASSERT guards the loops below, which index seven entries of each list.
        ASSERT_EQ(sink.events.size(), 7u);
        const auto counters = h5.values("/events/counter");
        const auto timeTags = h5.values("/events/time_tag");
        ASSERT_EQ(counters.size(), 7u);
        ASSERT_EQ(timeTags.size(), 7u);
        for (size_t e = 0; e < 7; ++e) {
            EXPECT_EQ(counters[e], sink.events[e].counter);
            // Counters must run 0, 1, 2 and so on, so a lost or repeated event is caught even if
            // sink and file agree.
            EXPECT_EQ(counters[e], e);
            EXPECT_EQ(timeTags[e], sink.events[e].timeTag);
        }
        const auto channelNames = h5.members("/channels");
        // Position i stands for the same channel in the name list, d.channels and the recorded
        // samples. This holds because the names have two digits and sort in channel order; "ch8"
        // would sort after "ch10".
        for (size_t i = 0; i < channelNames.size(); ++i) {
            const std::string dataset = "/channels/" + channelNames[i];
            EXPECT_EQ(h5.shape(dataset), (std::vector<uint64_t>{7, d.recordLength}));
            EXPECT_EQ(h5.integer(dataset, "channel"), d.channels[i]);
            const auto samples = h5.values(dataset);
            // Rows are events, so with a record length of 96, sample 5 of event 2 is at 2 * 96 + 5
            // = 197. ASSERT stops at the first difference instead of reporting thousands.
            for (size_t e = 0; e < 7; ++e)
                for (size_t s = 0; s < d.recordLength; ++s)
                    ASSERT_EQ(samples[e * d.recordLength + s], sink.events[e].samples[i][s])
                        << dataset << " event " << e << " sample " << s;
        }
        // The offset was set for channel 0, which the link 4 run does not include. Its first
        // channel is ch08, so the offset in the run's description is expected instead of 0x9000.
        EXPECT_EQ(h5.integer("/channels/" + channelNames[0], "dc_offset"),
                  c.link == 4 ? d.dcOffsets[0] : 0x9000u);
    }
}

// A file that could not be finished keeps its temporary name and says why.
TEST_F(AcquireRun, AnUnfinishedRunIsMarkedIncomplete) {
    AcquireSettings settings;
    settings.recordLength = 32;
    settings.eventLimit = 3;
    const std::string path = scratch.file("failed.h5");
    AcquisitionRun run(settings);
    ASSERT_TRUE(run.opened() && run.configure()) << run.error();
    RunFile file(path, settings);
    // The run itself succeeds, with the file as its sink; the failure is made up in the call to
    // finish below.
    ASSERT_TRUE(run.run(
        file, [] { return false; }, [](const RunTotals&) {}));
    EXPECT_EQ(file.finish(run.totals(), false, "the board stopped answering"),
              RunFile::temporaryPath(path));
    EXPECT_FALSE(fs::exists(path));
    Hdf5Reader h5(RunFile::temporaryPath(path));
    ASSERT_TRUE(h5.ok());
    // The error text is stored beside the data, and the three events taken before the failure can
    // still be read.
    EXPECT_EQ(h5.integer("/", "complete"), 0u);
    EXPECT_EQ(h5.text("/", "error"), "the board stopped answering");
    EXPECT_EQ(h5.shape("/channels/ch00"), (std::vector<uint64_t>{3, 32}));
}

// --- The program -----------------------------------------------------------

class AcquireProgram : public ::testing::Test {
  protected:
    ScratchDirectory scratch;
    const std::string program = WAVECORE_ACQUIRE;
};

// Each case runs the program once and checks its exit code, a part of its message, and that
// neither the final nor the temporary file exists.
TEST_F(AcquireProgram, BadOptionsAndBoardsThatDoNotOpenLeaveNoFile) {
    const std::string out = scratch.file("run.h5");
    // The temporary stream closes at the end of this statement, so the text is on disk before any
    // program starts.
    std::ofstream(scratch.file("taken.h5")) << "something of value";
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        const char* message;
    };
    // Exit code 2 goes with options and files that are refused, 1 with runs that fail at the
    // board. Several values sit just past a limit: 0x10000 is one more than 16 bits hold, and
    // 0x100 is bit 8, the first after channels 0 to 7.
    const Case cases[] = {
        {{"-n", "1"}, 2, "--output is required"},
        {{"-o", out, "--colour", "red"}, 2, "--colour"},
        {{"-o", out, "--post-trigger", "101"}, 2, "--post-trigger"},
        {{"-o", out, "--channels", "0"}, 2, "--channels 0: a non-zero mask"},
        {{"-o", out, "--dc-offset", "3"}, 2, "--dc-offset 3: CH=VALUE"},
        {{"-o", out, "--dc-offset", "0=0x10000"}, 2, "--dc-offset 0=0x10000"},
        {{"-o", out, "--trigger", "laser"}, 2, "--trigger"},
        {{"-o", out, "--board", "usb:1:2"}, 2, "\"usb:1:2\" is not a board place"},
        {{"-o", out, "-n", "-5"}, 2, "--events"},
        {{"-o", out, "--config", scratch.file("missing.toml")}, 2, "missing.toml"},
        {{"-o", scratch.file("taken.h5")}, 2, "taken.h5 exists"},
        {{"-o", out, "--board", "usb:50"}, 1, "cannot open the board at usb:50"},
        {{"-o", out, "--board", "usb:6"}, 1, "holly boards"},
        {{"-o", out, "--channels", "0x100"}, 1, "no channel of the enable mask 0x100"},
        {{"-o", out, "--record-length", "100000000"},
         1,
         "record length 100000000: Invalid parameter (-3)"},
    };
    for (const auto& c : cases) {
        std::string words;
        for (const auto& a : c.arguments) words += a + " ";
        SCOPED_TRACE(words);
        const ProgramResult result = Program::run(program, c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // The cases share one output path, so a file left by one would also disturb those after
        // it.
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(RunFile::temporaryPath(out)));
    }
    // The refused run must leave the existing file's content as it was, not merely leave a file
    // there.
    EXPECT_EQ(fileText(scratch.file("taken.h5")), "something of value");
}

TEST_F(AcquireProgram, SettingsFromAFileAndOptions) {
    const std::string settings = scratch.file("run.toml");
    // The mask 0x5 is binary 101, which selects channels 0 and 2, hence ch00 and ch02 below. Each
    // has its own offset, so a mix-up between them would show.
    std::ofstream(settings) << "# a run of two channels\n"
                               "record-length = 64\n"
                               "channels = \"0x5\"\n"
                               "dc-offset = [\"0=0x9000\", \"2=0x7000\"]\n"
                               "events = 5\n";
    const std::string out = scratch.file("run.h5");
    // The post-trigger value is given only here and the other settings only in the file, so the
    // checks below show that both sources reach the run.
    const ProgramResult result =
        Program::run(program, {"--config", settings, "-o", out, "--post-trigger", "25"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("wrote 5 events"), std::string::npos) << result.err;
    Hdf5Reader h5(out);
    ASSERT_TRUE(h5.ok());
    EXPECT_EQ(h5.members("/channels"), (std::vector<std::string>{"ch00", "ch02"}));
    EXPECT_EQ(h5.shape("/channels/ch02"), (std::vector<uint64_t>{5, 64}));
    EXPECT_EQ(h5.integer("/channels/ch02", "dc_offset"), 0x7000u);
    EXPECT_EQ(h5.integer("/settings", "enable_mask"), 0x5u);
    EXPECT_EQ(h5.integer("/settings", "post_trigger"), 25u);
    EXPECT_EQ(h5.text("/settings", "triggers"), "software");
}

// Ctrl-C ends the run cleanly: every event read is in a complete file.
TEST_F(AcquireProgram, CtrlCLeavesACompleteReadableFile) {
    const std::string out = scratch.file("interrupted.h5");
    // The 600 second limit lies beyond the 300 seconds finish allows, so the run cannot pass by
    // reaching its own end.
    Program acquire(program, {"-o", out, "--record-length", "128", "--seconds", "600"});
    // Waiting for this text keeps the signal from arriving while the program is still starting up,
    // before it has events to save.
    ASSERT_TRUE(acquire.waitForError("events/s", 300));
    acquire.signal(SIGINT);
    const ProgramResult result = acquire.finish(300);
    // An exit code of 0 shows that the program handled SIGINT; being ended by the signal, or
    // killed at the timeout, would give -1.
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_FALSE(fs::exists(RunFile::temporaryPath(out)));
    Hdf5Reader h5(out);
    ASSERT_TRUE(h5.ok());
    EXPECT_EQ(h5.integer("/", "complete"), 1u);
    EXPECT_EQ(h5.text("/", "stop_reason"), "interrupted");
    // How many events were taken depends on timing, so the file's own count is the measure for the
    // counters and for each channel's rows.
    const uint64_t events = h5.integer("/", "events");
    EXPECT_GT(events, 0u);
    const auto counters = h5.values("/events/counter");
    ASSERT_EQ(counters.size(), events);
    for (uint64_t e = 0; e < events; ++e) ASSERT_EQ(counters[e], e);
    for (const auto& name : h5.members("/channels"))
        EXPECT_EQ(h5.shape("/channels/" + name), (std::vector<uint64_t>{events, 128}));
}

}  // namespace
