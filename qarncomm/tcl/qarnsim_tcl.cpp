// The Tcl package "qarnsim": the simulated link layer's control interface
// for scripts, so that acquisition scripts can be tried without hardware.
// One command, `qarnsim subcommand ?arg ...?`; the subcommands are the rows
// of kSubcommands.
#include <tcl.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "qarnsim.h"

// The package's entry point must be visible to Tcl's load command with an unmangled name, even
// when the library is built with hidden symbols by default.
#define QARNSIM_TCL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// ---------------------------------------------------------------------------
// Words and their values

struct Word {
    // Must stay the first member: Tcl_GetIndexFromObjStruct steps through a table by the row size
    // and reads the string pointer at the start of each row. A null word ends the table, both for
    // Tcl and for wordOf.
    const char* word;
    int value;
};

// Family words of the board information register's family code.
const Word kFamilies[] = {
    {"cedar", 0},  {"birch", 1},  {"fir", 2},     {"alder", 3}, {"hazel", 4},
    {"myrtle", 5}, {"holly", 6},  {"poplar", 7},  {"olive", 8}, {"larch", 9},
    {"ebony", 11}, {"rowan", 12}, {"spruce", 13}, {nullptr, 0},
};

// Link words as the digitizer package spells them: USB, or the optical link
// through a PCI or a PCIe card.
const Word kLinks[] = {
    {"usb", 0},
    {"pciOptical", 1},
    {"pcieOptical", 1},
    {nullptr, 0},
};

// The row order does not matter here, because the number handed to the library is the value column
// and not the row's index.
const Word kFormFactors[] = {
    {"vme64", 0}, {"vme64x", 1}, {"desktop", 2}, {"nim", 3}, {nullptr, 0},
};

// The value is the letter itself, so failCommand can pass it on as a char without a second table.
const Word kAccessKinds[] = {
    {"r", 'r'}, {"w", 'w'}, {"b", 'b'}, {"o", 'o'}, {"c", 'c'}, {nullptr, 0},
};

// The first row with the value wins. Link type 1 therefore reads back as pciOptical even if the
// board was attached with pcieOptical. Returns null for a value without a word, which
// describeCommand then shows as a number.
const char* wordOf(const Word* table, int value) {
    for (; table->word != nullptr; ++table)
        if (table->value == value) return table->word;
    return nullptr;
}

// Returns TCL_ERROR so that a caller can set the message and leave in one statement. The length -1
// makes Tcl copy the text up to its terminating null, so the string may be a temporary.
int error(Tcl_Interp* interp, const std::string& message) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message.c_str(), -1));
    return TCL_ERROR;
}

// The word as the script wrote it, so a message shows 0x1FF and not 511.
std::string quoted(Tcl_Obj* obj) {
    return std::string("\"") + Tcl_GetString(obj) + "\"";
}

// Looks a word up by its exact spelling; TCL_EXACT turns off Tcl's abbreviations, so a table can
// gain rows without making existing scripts ambiguous. On failure Tcl has already left a message
// that lists the accepted words, and *value is unchanged.
int getWord(Tcl_Interp* interp, Tcl_Obj* obj, const Word* table, const char* what, int* value) {
    int index = 0;
    if (Tcl_GetIndexFromObjStruct(interp, obj, table, sizeof(Word), what, TCL_EXACT, &index) !=
        TCL_OK)
        return TCL_ERROR;
    *value = table[index].value;
    return TCL_OK;
}

// An integer within [low, high]; `what` names the value in the message.
int getRanged(Tcl_Interp* interp, Tcl_Obj* obj, const char* what, Tcl_WideInt low, Tcl_WideInt high,
              Tcl_WideInt* value) {
    Tcl_WideInt parsed = 0;
    // Tcl gets no interpreter here, so text that is no integer and an integer out of range end in
    // the same message, such as: expected a version byte in [0..255] but got "300". The caller's
    // value is written only after both checks.
    if (Tcl_GetWideIntFromObj(nullptr, obj, &parsed) != TCL_OK || parsed < low || parsed > high) {
        return error(interp, std::string("expected ") + what + " in [" + std::to_string(low) +
                                 ".." + std::to_string(high) + "] but got " + quoted(obj));
    }
    *value = parsed;
    return TCL_OK;
}

// Negative numbers are refused, not wrapped: a script must write 0xFFFFFFFF for all bits set, as
// -1 is an error. Parsing goes through a wide integer because the upper half of the range does not
// fit an int.
int getU32(Tcl_Interp* interp, Tcl_Obj* obj, const char* what, uint32_t* value) {
    Tcl_WideInt parsed = 0;
    if (getRanged(interp, obj, what, 0, 0xFFFFFFFF, &parsed) != TCL_OK) return TCL_ERROR;
    *value = static_cast<uint32_t>(parsed);
    return TCL_OK;
}

// The bounds must themselves lie within int, since they are what makes the narrowing below keep
// the value.
int getInt(Tcl_Interp* interp, Tcl_Obj* obj, const char* what, Tcl_WideInt low, Tcl_WideInt high,
           int* value) {
    Tcl_WideInt parsed = 0;
    if (getRanged(interp, obj, what, low, high, &parsed) != TCL_OK) return TCL_ERROR;
    *value = static_cast<int>(parsed);
    return TCL_OK;
}

// The id of a board on the bus.
int getBoard(Tcl_Interp* interp, Tcl_Obj* obj, int* board) {
    // The description is thrown away; asking for it is the test that the id exists. Handlers call
    // this first, and several of them then ignore what the library returns for the same board.
    QarnSimBoard description{};
    if (Tcl_GetIntFromObj(nullptr, obj, board) != TCL_OK ||
        qarnsim_describe(*board, &description) != 0)
        return error(interp, "no board with id " + quoted(obj) + " on the simulated bus");
    return TCL_OK;
}

// The format must take exactly one uint32_t and give at most 15 characters; longer text would be
// cut off. Both formats in use give at most 10.
Tcl_Obj* hexObj(const char* format, uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return Tcl_NewStringObj(text, -1);
}
// Eight digits at all times: 255 becomes 0x000000FF. The result is text that getU32 can parse
// again, so a script can hand a peeked value to poke.
Tcl_Obj* registerValue(uint32_t value) {
    return hexObj("0x%08" PRIX32, value);
}
// Four digits are a minimum, not a limit: 0x20 becomes 0x0020, while a longer address such as
// 0x12345 keeps its five digits.
Tcl_Obj* registerAddress(uint32_t address) {
    return hexObj("0x%04" PRIX32, address);
}

// ---------------------------------------------------------------------------
// attach options: one row per option, each filling its field of the
// board description.

int setFamily(Tcl_Interp* interp, Tcl_Obj* value, QarnSimBoard& description) {
    // A number is tried before the word table, so a family code without a word, such as 10, can be
    // attached too. A number out of range is an error at once; only text that is no integer is
    // looked up as a family word.
    int code = 0;
    if (Tcl_GetIntFromObj(nullptr, value, &code) == TCL_OK) {
        if (code < 0 || code > 0xFF)
            return error(interp, "expected a family code in [0..255] but got " + quoted(value));
        description.familyCode = code;
        return TCL_OK;
    }
    return getWord(interp, value, kFamilies, "family", &description.familyCode);
}
int setLink(Tcl_Interp* interp, Tcl_Obj* value, QarnSimBoard& description) {
    return getWord(interp, value, kLinks, "link", &description.linkType);
}
int setLinkNumber(Tcl_Interp* interp, Tcl_Obj* value, QarnSimBoard& description) {
    // A negative number is refused here, before the library sees it; an option left out keeps the
    // 0 of the cleared description.
    return getInt(interp, value, "a link number", 0, INT32_MAX, &description.linkNumber);
}
int setNode(Tcl_Interp* interp, Tcl_Obj* value, QarnSimBoard& description) {
    return getInt(interp, value, "a node", 0, INT32_MAX, &description.node);
}
int setBase(Tcl_Interp* interp, Tcl_Obj* value, QarnSimBoard& description) {
    return getU32(interp, value, "a VME base address", &description.vmeBaseAddress);
}
int setForm(Tcl_Interp* interp, Tcl_Obj* value, QarnSimBoard& description) {
    return getWord(interp, value, kFormFactors, "form factor", &description.formFactor);
}
int setFirmware(Tcl_Interp* interp, Tcl_Obj* value, QarnSimBoard& description) {
    return getU32(interp, value, "a firmware revision word", &description.firmwareRevision);
}
int setBoardFirmware(Tcl_Interp* interp, Tcl_Obj* value, QarnSimBoard& description) {
    return getU32(interp, value, "a firmware revision word", &description.boardFirmwareRevision);
}
int setVersion(Tcl_Interp* interp, Tcl_Obj* value, QarnSimBoard& description) {
    // Read into an int first because the field is a single byte; the range check ensures that the
    // cast drops no bits.
    int version = 0;
    if (getInt(interp, value, "a version byte", 0, 0xFF, &version) != TCL_OK) return TCL_ERROR;
    description.version = static_cast<uint8_t>(version);
    return TCL_OK;
}
int setMemory(Tcl_Interp* interp, Tcl_Obj* value, QarnSimBoard& description) {
    // Read as a wide integer because the field is unsigned, while getInt writes through an int
    // pointer.
    Tcl_WideInt code = 0;
    if (getRanged(interp, value, "a memory size code", 0, 0xFF, &code) != TCL_OK) return TCL_ERROR;
    description.memorySizeCode = static_cast<uint32_t>(code);
    return TCL_OK;
}
int setSerial(Tcl_Interp* interp, Tcl_Obj* value, QarnSimBoard& description) {
    return getU32(interp, value, "a serial number", &description.serialNumber);
}
int setChannels(Tcl_Interp* interp, Tcl_Obj* value, QarnSimBoard& description) {
    // The range allows 0, which is also what the field holds when the option is left out.
    return getInt(interp, value, "a channel count", 0, 0xFF, &description.converterChannels);
}
int setPcb(Tcl_Interp* interp, Tcl_Obj* value, QarnSimBoard& description) {
    return getU32(interp, value, "a PCB revision", &description.pcbRevision);
}
int setSeed(Tcl_Interp* interp, Tcl_Obj* value, QarnSimBoard& description) {
    return getU32(interp, value, "a seed", &description.seed);
}

// One row ties an option's name to the function that checks the value and stores it. The name
// comes first for the same reason as in Word. An apply function returns a Tcl status and leaves
// its own message on failure.
struct AttachOption {
    const char* name;
    int (*apply)(Tcl_Interp*, Tcl_Obj*, QarnSimBoard&);
};

// A new option needs a setter and a row here. To have it appear in the output of describe, it also
// needs a line in describeCommand.
const AttachOption kAttachOptions[] = {
    {"-family", setFamily},
    {"-link", setLink},
    {"-linknum", setLinkNumber},
    {"-node", setNode},
    {"-base", setBase},
    {"-form", setForm},
    {"-firmware", setFirmware},
    {"-boardfirmware", setBoardFirmware},
    {"-version", setVersion},
    {"-memory", setMemory},
    {"-serial", setSerial},
    {"-channels", setChannels},
    {"-pcb", setPcb},
    {"-seed", setSeed},
    {nullptr, nullptr},
};

// ---------------------------------------------------------------------------
// Subcommands.  Each receives the words after the subcommand name; the word
// count has been checked against its row.

using Words = Tcl_Obj* const*;

int attachCommand(Tcl_Interp* interp, int argc, Words argv) {
    // Options come in pairs, so an odd count means the last option has no value. Checking this
    // first lets the loop below read argv[i + 1] without another test.
    if (argc % 2 != 0)
        return error(interp, "attach: option " + quoted(argv[argc - 1]) + " has no value");
    QarnSimBoard description{};
    bool familyGiven = false;
    // Options may come in any order, and a repeated one overrides the earlier value. The board is
    // attached only after the loop, so a bad option leaves the bus as it was.
    for (int i = 0; i < argc; i += 2) {
        int index = 0;
        if (Tcl_GetIndexFromObjStruct(interp, argv[i], kAttachOptions, sizeof(AttachOption),
                                      "option", TCL_EXACT, &index) != TCL_OK)
            return TCL_ERROR;
        if (kAttachOptions[index].apply(interp, argv[i + 1], description) != TCL_OK)
            return TCL_ERROR;
        // A flag is needed because family code 0 is a real family (cedar): a zero in the
        // description does not tell whether the option was given.
        familyGiven = familyGiven || kAttachOptions[index].apply == setFamily;
    }
    if (!familyGiven) return error(interp, "attach: -family is required");
    const int id = qarnsim_attach(&description);
    // The message repeats the four values that make up a board's place, including those left at 0,
    // so the script's author can see which defaults took part in the clash.
    if (id < 0) {
        char place[128];
        std::snprintf(place, sizeof place, "link type %d, link %d, node %d, VME base 0x%08" PRIX32,
                      description.linkType, description.linkNumber, description.node,
                      description.vmeBaseAddress);
        return error(interp, std::string("attach: a board is already attached at ") + place);
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(id));
    return TCL_OK;
}

// Takes no board id and gives no result; the count check in qarnsimCommand has already refused
// extra words.
int resetCommand(Tcl_Interp*, int, Words) {
    qarnsim_reset();
    return TCL_OK;
}

int clearCommand(Tcl_Interp*, int, Words) {
    qarnsim_clear();
    return TCL_OK;
}

// Node and base may be left out and are then 0. The tests on argc must come before the reads of
// argv[2] and argv[3], which do not exist in the short forms.
int findCommand(Tcl_Interp* interp, int argc, Words argv) {
    int link = 0, linkNumber = 0, node = 0;
    uint32_t base = 0;
    if (getWord(interp, argv[0], kLinks, "link", &link) != TCL_OK ||
        getInt(interp, argv[1], "a link number", 0, INT32_MAX, &linkNumber) != TCL_OK ||
        (argc > 2 && getInt(interp, argv[2], "a node", 0, INT32_MAX, &node) != TCL_OK) ||
        (argc > 3 && getU32(interp, argv[3], "a VME base address", &base) != TCL_OK))
        return TCL_ERROR;
    const int id = qarnsim_find(link, linkNumber, node, base);
    // A missing board is an answer here and not an error: any negative id becomes -1, so scripts
    // have one value to compare with.
    Tcl_SetObjResult(interp, Tcl_NewIntObj(id >= 0 ? id : -1));
    return TCL_OK;
}

int boardsCommand(Tcl_Interp* interp, int, Words) {
    // The first call passes no buffer and only asks how many ids there are, to size the vector for
    // the second.
    std::vector<int> ids(static_cast<size_t>(qarnsim_board_ids(nullptr, 0)));
    // A board attached by another thread meanwhile is simply not listed.
    const int count = qarnsim_board_ids(ids.data(), static_cast<int>(ids.size()));
    // The second count can differ from the first. With room for 3 ids, a count of 2 drops the
    // unused last element, which would otherwise appear as board 0, and a count of 4 still lists
    // 3.
    ids.resize(std::min(ids.size(), static_cast<size_t>(count)));
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (int id : ids) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(id));
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

int describeCommand(Tcl_Interp* interp, int, Words argv) {
    int board = 0;
    if (getBoard(interp, argv[0], &board) != TCL_OK) return TCL_ERROR;
    QarnSimBoard description{};
    qarnsim_describe(board, &description);
    // The list alternates option names and values under the names attach uses, in the order of
    // kAttachOptions. A script can read it as a dictionary, or change the place and pass it to
    // attach to get a similar board.
    Tcl_Obj* result = Tcl_NewListObj(0, nullptr);
    auto put = [&](const char* key, Tcl_Obj* value) {
        Tcl_ListObjAppendElement(nullptr, result, Tcl_NewStringObj(key, -1));
        Tcl_ListObjAppendElement(nullptr, result, value);
    };
    // A value set through the C interface need not have a word in the table; it is then shown as a
    // plain number instead of failing the command.
    auto wordOr = [](const Word* table, int value) {
        const char* word = wordOf(table, value);
        return word != nullptr ? Tcl_NewStringObj(word, -1) : Tcl_NewIntObj(value);
    };
    put("-family", wordOr(kFamilies, description.familyCode));
    put("-link", wordOr(kLinks, description.linkType));
    put("-linknum", Tcl_NewIntObj(description.linkNumber));
    put("-node", Tcl_NewIntObj(description.node));
    put("-base", registerValue(description.vmeBaseAddress));
    put("-form", wordOr(kFormFactors, description.formFactor));
    put("-firmware", registerValue(description.firmwareRevision));
    put("-boardfirmware", registerValue(description.boardFirmwareRevision));
    put("-version", Tcl_NewIntObj(description.version));
    // Unsigned 32-bit fields are made wide integers: a serial number of 3000000000 would turn
    // negative as an int.
    put("-memory", Tcl_NewWideIntObj(description.memorySizeCode));
    put("-serial", Tcl_NewWideIntObj(description.serialNumber));
    put("-channels", Tcl_NewIntObj(description.converterChannels));
    put("-pcb", Tcl_NewWideIntObj(description.pcbRevision));
    put("-seed", Tcl_NewWideIntObj(description.seed));
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

// The words are checked from left to right and the library is called after the last check, so a
// bad address or value writes nothing.
int pokeCommand(Tcl_Interp* interp, int, Words argv) {
    int board = 0;
    uint32_t address = 0, value = 0;
    if (getBoard(interp, argv[0], &board) != TCL_OK ||
        getU32(interp, argv[1], "a register address", &address) != TCL_OK ||
        getU32(interp, argv[2], "a 32-bit value", &value) != TCL_OK)
        return TCL_ERROR;
    qarnsim_poke(board, address, value);
    return TCL_OK;
}

int peekCommand(Tcl_Interp* interp, int, Words argv) {
    int board = 0;
    // Starts at 0 so that the result is defined even if the library stores nothing.
    uint32_t address = 0, value = 0;
    if (getBoard(interp, argv[0], &board) != TCL_OK ||
        getU32(interp, argv[1], "a register address", &address) != TCL_OK)
        return TCL_ERROR;
    qarnsim_peek(board, address, &value);
    Tcl_SetObjResult(interp, registerValue(value));
    return TCL_OK;
}

int failCommand(Tcl_Interp* interp, int argc, Words argv) {
    // The count is 1 unless a fifth word is given. So "fail 0 r 0x8104 -1" passes status -1 with a
    // count of 1, and a final -1 or 0 asks for the other two meanings named in the message below.
    int board = 0, kind = 0, status = 0, count = 1;
    uint32_t address = 0;
    if (getBoard(interp, argv[0], &board) != TCL_OK ||
        getWord(interp, argv[1], kAccessKinds, "access kind", &kind) != TCL_OK ||
        getU32(interp, argv[2], "a register address", &address) != TCL_OK ||
        getInt(interp, argv[3], "a status", INT32_MIN, INT32_MAX, &status) != TCL_OK ||
        (argc > 4 && getInt(interp, argv[4], "a count (-1: until removed, 0: remove)", -1,
                            INT32_MAX, &count) != TCL_OK))
        return TCL_ERROR;
    qarnsim_fail(board, static_cast<char>(kind), address, status, count);
    return TCL_OK;
}

// Address, mask and value each take the full 32-bit range; no check is made here that the value's
// bits lie inside the mask.
int forceCommand(Tcl_Interp* interp, int, Words argv) {
    int board = 0;
    uint32_t address = 0, mask = 0, value = 0;
    if (getBoard(interp, argv[0], &board) != TCL_OK ||
        getU32(interp, argv[1], "a register address", &address) != TCL_OK ||
        getU32(interp, argv[2], "a 32-bit mask", &mask) != TCL_OK ||
        getU32(interp, argv[3], "a 32-bit value", &value) != TCL_OK)
        return TCL_ERROR;
    qarnsim_force(board, address, mask, value);
    return TCL_OK;
}

int pushCommand(Tcl_Interp* interp, int, Words argv) {
    int board = 0, count = 0;
    // Points into the list object, which keeps ownership; nothing is freed here.
    Tcl_Obj** elements = nullptr;
    if (getBoard(interp, argv[0], &board) != TCL_OK ||
        Tcl_ListObjGetElements(interp, argv[1], &count, &elements) != TCL_OK)
        return TCL_ERROR;
    // The whole list is converted before anything is pushed, so a bad word in the middle leaves
    // the board's data as it was. An empty list is accepted and passes zero words.
    std::vector<uint32_t> words(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        if (getU32(interp, elements[i], "a 32-bit word", &words[static_cast<size_t>(i)]) != TCL_OK)
            return TCL_ERROR;
    qarnsim_push(board, words.data(), words.size());
    return TCL_OK;
}

// The count comes straight from the library at the time of the call; no event is read out or
// removed by this handler.
int storedCommand(Tcl_Interp* interp, int, Words argv) {
    int board = 0;
    if (getBoard(interp, argv[0], &board) != TCL_OK) return TCL_ERROR;
    Tcl_SetObjResult(interp, Tcl_NewIntObj(qarnsim_stored_events(board)));
    return TCL_OK;
}

int irqCommand(Tcl_Interp* interp, int, Words argv) {
    int board = 0;
    if (getBoard(interp, argv[0], &board) != TCL_OK) return TCL_ERROR;
    qarnsim_raise_irq(board);
    return TCL_OK;
}

int isOpenCommand(Tcl_Interp* interp, int, Words argv) {
    int board = 0;
    if (getBoard(interp, argv[0], &board) != TCL_OK) return TCL_ERROR;
    // Tcl_NewBooleanObj turns any nonzero answer into 1, so scripts see 0 or 1.
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(qarnsim_is_open(board)));
    return TCL_OK;
}

// The access log as {kind address value} triples, oldest first; -clear
// empties the log after reading it.
int logCommand(Tcl_Interp* interp, int argc, Words argv) {
    int board = 0;
    if (getBoard(interp, argv[0], &board) != TCL_OK) return TCL_ERROR;
    bool clear = false;
    if (argc > 1) {
        // Static because Tcl may remember the table's address inside the option's object, which
        // can outlive this call.
        static const char* const kLogOptions[] = {"-clear", nullptr};
        int index = 0;
        if (Tcl_GetIndexFromObj(interp, argv[1], kLogOptions, "option", TCL_EXACT, &index) !=
            TCL_OK)
            return TCL_ERROR;
        // Only noted here. A misspelled option has already returned above, so it can neither empty
        // the log nor cost a full read of it.
        clear = true;
    }
    constexpr size_t kChunk = 4096;
    std::vector<QarnSimAccess> chunk(kChunk);
    // No error return follows this line, so the list always reaches Tcl_SetObjResult, which takes
    // ownership; an early return after this point would leak it.
    Tcl_Obj* result = Tcl_NewListObj(0, nullptr);
    // Reads in chunks until one comes back short, which also covers a negative answer. A log of
    // exactly 8192 entries takes three reads, the last giving 0.
    for (size_t first = 0;; first += kChunk) {
        const int read = qarnsim_log_read(board, first, chunk.data(), kChunk);
        for (int i = 0; i < read; ++i) {
            const QarnSimAccess& access = chunk[static_cast<size_t>(i)];
            // The kind is a single char without a terminating null, so its length of 1 is given
            // explicitly.
            Tcl_Obj* triple[3] = {Tcl_NewStringObj(&access.kind, 1),
                                  registerAddress(access.address), registerValue(access.value)};
            Tcl_ListObjAppendElement(nullptr, result, Tcl_NewListObj(3, triple));
        }
        if (read < static_cast<int>(kChunk)) break;
    }
    if (clear) qarnsim_log_clear(board);
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

// ---------------------------------------------------------------------------
// Front-panel inputs, detector signals, the pulser and simulated time.

int patternCommand(Tcl_Interp* interp, int, Words argv) {
    // The pattern is checked against 16 bits as an int, which makes the later cast to unsigned
    // exact.
    int board = 0, pattern = 0;
    if (getBoard(interp, argv[0], &board) != TCL_OK ||
        getInt(interp, argv[1], "a 16-bit input pattern", 0, 0xFFFF, &pattern) != TCL_OK)
        return TCL_ERROR;
    qarnsim_set_pattern(board, static_cast<uint32_t>(pattern));
    return TCL_OK;
}

int startInputCommand(Tcl_Interp* interp, int, Words argv) {
    int board = 0, level = 0;
    if (getBoard(interp, argv[0], &board) != TCL_OK ||
        Tcl_GetBooleanFromObj(interp, argv[1], &level) != TCL_OK)
        return TCL_ERROR;
    qarnsim_set_start_input(board, level);
    return TCL_OK;
}

int triggerInputCommand(Tcl_Interp* interp, int, Words argv) {
    int board = 0;
    if (getBoard(interp, argv[0], &board) != TCL_OK) return TCL_ERROR;
    qarnsim_trigger_input(board);
    return TCL_OK;
}

// The input number of the signal and sample subcommands.
int getInput(Tcl_Interp* interp, Tcl_Obj* obj, int* input) {
    // The bound is the same for every board; whether this board has the input is left to the
    // library calls that use the number.
    return getInt(interp, obj, "an input", 0, 63, input);
}

// An option of a record of numbers that a subcommand reads and changes.
template <class Record>
struct NumberOption {
    // First in the row for Tcl's table lookup, as in Word.
    const char* name;
    // A pointer to a member instead of a setter, so one function can both read and write the field
    // of any record made of doubles.
    double Record::*field;
};

// The table serves for parsing and for the result, so its order is also the order of the list that
// signal returns.
const NumberOption<QarnSimSignal> kSignalOptions[] = {
    {"-amplitude", &QarnSimSignal::amplitude},
    {"-noise", &QarnSimSignal::noise},
    {"-rise", &QarnSimSignal::riseTime},
    {"-decay", &QarnSimSignal::decayTime},
    {nullptr, nullptr},
};

const NumberOption<QarnSimPsdSource> kPsdOptions[] = {
    {"-neutrons", &QarnSimPsdSource::neutronShare},   {"-min", &QarnSimPsdSource::minAmplitude},
    {"-max", &QarnSimPsdSource::maxAmplitude},        {"-fast", &QarnSimPsdSource::fastDecay},
    {"-slow", &QarnSimPsdSource::slowDecay},          {"-gammatail", &QarnSimPsdSource::gammaTail},
    {"-neutrontail", &QarnSimPsdSource::neutronTail}, {nullptr, nullptr},
};

// NAME ID INPUT ?-option value ...?: with options, changes those values of
// the input's record; the result is the record as it then is, as an
// option/value list.
template <class Record>
int numberOptionsCommand(Tcl_Interp* interp, int argc, Words argv, const char* name,
                         const NumberOption<Record>* options, int (*get)(int, int, Record*),
                         int (*set)(int, int, const Record*), const char* rule) {
    int board = 0, input = 0;
    if (getBoard(interp, argv[0], &board) != TCL_OK || getInput(interp, argv[1], &input) != TCL_OK)
        return TCL_ERROR;
    // The count includes ID and INPUT, so an even number means that each option has its value.
    if (argc % 2 != 0)
        return error(interp,
                     std::string(name) + ": option " + quoted(argv[argc - 1]) + " has no value");
    // The loop works on a copy of the current record. Options not named keep their values, and an
    // error on the way drops the copy without touching the input.
    Record record{};
    get(board, input, &record);
    for (int i = 2; i < argc; i += 2) {
        int index = 0;
        if (Tcl_GetIndexFromObjStruct(interp, argv[i], options, sizeof(NumberOption<Record>),
                                      "option", TCL_EXACT, &index) != TCL_OK)
            return TCL_ERROR;
        if (Tcl_GetDoubleFromObj(nullptr, argv[i + 1], &(record.*options[index].field)) != TCL_OK)
            return error(interp, "expected a number but got " + quoted(argv[i + 1]));
    }
    // Handed over once with all changes, so limits that tie two values together are judged on the
    // final record: -min 500 -max 900 works in either order even if the old maximum was 300.
    // Without options nothing is set, and the command is a plain query.
    if (argc > 2 && set(board, input, &record) != 0)
        return error(interp, std::string(name) + ": " + rule);
    Tcl_Obj* result = Tcl_NewListObj(0, nullptr);
    // Lists the local copy, which at this point is either what was read or what the library
    // accepted.
    for (const NumberOption<Record>* option = options; option->name != nullptr; ++option) {
        Tcl_ListObjAppendElement(nullptr, result, Tcl_NewStringObj(option->name, -1));
        Tcl_ListObjAppendElement(nullptr, result, Tcl_NewDoubleObj(record.*option->field));
    }
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

int signalCommand(Tcl_Interp* interp, int argc, Words argv) {
    // The last argument completes the message for a record the library refuses; it must be kept in
    // step with the library's own checks, as nothing here tests the values.
    return numberOptionsCommand(
        interp, argc, argv, "signal", kSignalOptions, qarnsim_get_signal, qarnsim_set_signal,
        "the values must be finite, and -noise, -rise and -decay 0 or more");
}

// The PSD detector of an input: the neutron share of the pulses, their
// heights, the decays and the tails of the two shapes.
int psdSourceCommand(Tcl_Interp* interp, int argc, Words argv) {
    return numberOptionsCommand(
        interp, argc, argv, "psdsource", kPsdOptions, qarnsim_get_psd_source,
        qarnsim_set_psd_source,
        "the values must be finite, -neutrons and the tails in [0..1], -min 0 or more and at most "
        "-max, -fast and -slow above 0");
}

// The PHA detector of an input as an option/value list: -peaks, a list of
// {height width weight}, -background and -slope.
Tcl_Obj* phaSourceList(const QarnSimPhaSource& source) {
    Tcl_Obj* peaks = Tcl_NewListObj(0, nullptr);
    // Stops at the array's size as well as at the count, so a count that is too large cannot lead
    // past the end of peaks.
    for (int p = 0; p < source.peakCount && p < QARNSIM_MAX_PHA_PEAKS; ++p) {
        const QarnSimPhaPeak& peak = source.peaks[p];
        Tcl_Obj* const items[] = {Tcl_NewDoubleObj(peak.height), Tcl_NewDoubleObj(peak.width),
                                  Tcl_NewDoubleObj(peak.weight)};
        Tcl_ListObjAppendElement(nullptr, peaks, Tcl_NewListObj(3, items));
    }
    // The peak list becomes one element of the outer list, which then holds it, so only the outer
    // list is returned.
    Tcl_Obj* const items[] = {Tcl_NewStringObj("-peaks", -1), peaks,
                              Tcl_NewStringObj("-background", -1),
                              Tcl_NewDoubleObj(source.backgroundWeight),
                              Tcl_NewStringObj("-slope", -1),
                              Tcl_NewDoubleObj(source.backgroundSlope)};
    return Tcl_NewListObj(6, items);
}

// The peaks of -peaks: at most QARNSIM_MAX_PHA_PEAKS lists of three numbers.
int getPeaks(Tcl_Interp* interp, Tcl_Obj* list, QarnSimPhaSource* source) {
    // Built before the checks because the same text serves for a list that is no list, too many
    // peaks and a bad entry; Tcl's own messages are suppressed by the null interpreter.
    const std::string rule = "expected a list of at most " +
                             std::to_string(QARNSIM_MAX_PHA_PEAKS) +
                             " peaks {height width weight} but got " + quoted(list);
    int count = 0;
    Tcl_Obj** peaks = nullptr;
    // The count must be tested before the loop, which writes to source->peaks[p] and would
    // otherwise run past the fixed array.
    if (Tcl_ListObjGetElements(nullptr, list, &count, &peaks) != TCL_OK ||
        count > QARNSIM_MAX_PHA_PEAKS)
        return error(interp, rule);
    for (int p = 0; p < count; ++p) {
        int n = 0;
        Tcl_Obj** values = nullptr;
        QarnSimPhaPeak& peak = source->peaks[p];
        // The test for three items precedes the reads of values[0] to values[2]. Numbers go
        // straight into the source, which is half changed after an error; the caller works on a
        // local copy and drops it.
        if (Tcl_ListObjGetElements(nullptr, peaks[p], &n, &values) != TCL_OK || n != 3 ||
            Tcl_GetDoubleFromObj(nullptr, values[0], &peak.height) != TCL_OK ||
            Tcl_GetDoubleFromObj(nullptr, values[1], &peak.width) != TCL_OK ||
            Tcl_GetDoubleFromObj(nullptr, values[2], &peak.weight) != TCL_OK)
            return error(interp, rule);
    }
    // The list replaces the old peaks instead of adding to them. Going from four peaks to two
    // leaves old entries in the array, but the count hides them; an empty list gives no peaks.
    source->peakCount = static_cast<int>(count);
    return TCL_OK;
}

// ID INPUT ?-peaks LIST? ?-background WEIGHT? ?-slope COUNTS?: with options,
// changes those values of the input's PHA detector; the result is the
// detector as it then is.
int phaSourceCommand(Tcl_Interp* interp, int argc, Words argv) {
    // The positions matter: index 0 is parsed as a peak list, 1 goes to the background weight and
    // 2 to the slope. Reordering the names means changing the tests below. Static for the same
    // reason as the option table of log.
    static const char* const kOptions[] = {"-peaks", "-background", "-slope", nullptr};
    int board = 0, input = 0;
    if (getBoard(interp, argv[0], &board) != TCL_OK || getInput(interp, argv[1], &input) != TCL_OK)
        return TCL_ERROR;
    if (argc % 2 != 0)
        return error(interp, "phasource: option " + quoted(argv[argc - 1]) + " has no value");
    QarnSimPhaSource source{};
    qarnsim_get_pha_source(board, input, &source);
    for (int i = 2; i < argc; i += 2) {
        int index = 0;
        if (Tcl_GetIndexFromObj(interp, argv[i], kOptions, "option", TCL_EXACT, &index) != TCL_OK)
            return TCL_ERROR;
        // This entry is a list of lists and not one number, which is why the command has its own
        // loop instead of using numberOptionsCommand.
        if (index == 0) {
            if (getPeaks(interp, argv[i + 1], &source) != TCL_OK) return TCL_ERROR;
            continue;
        }
        double& value = index == 1 ? source.backgroundWeight : source.backgroundSlope;
        if (Tcl_GetDoubleFromObj(nullptr, argv[i + 1], &value) != TCL_OK)
            return error(interp, "expected a number but got " + quoted(argv[i + 1]));
    }
    // As with signal, the changed record is handed over once, so a background weight and the slope
    // it needs can be given together in either order.
    if (argc > 2 && qarnsim_set_pha_source(board, input, &source) != 0)
        return error(interp,
                     "phasource: the values must be finite and 0 or more, some weight above 0, "
                     "and -slope above 0 while the background has weight");
    Tcl_SetObjResult(interp, phaSourceList(source));
    return TCL_OK;
}

int pulseRateCommand(Tcl_Interp* interp, int, Words argv) {
    int board = 0;
    double rate = 0;
    if (getBoard(interp, argv[0], &board) != TCL_OK) return TCL_ERROR;
    // The range is checked by the library and not here. A refused rate and text that is no number
    // share one message, which has to state the same range as the library.
    if (Tcl_GetDoubleFromObj(nullptr, argv[1], &rate) != TCL_OK ||
        qarnsim_set_pulse_rate(board, rate) != 0)
        return error(
            interp, "expected a pulse rate in [0..1e9] pulses a second but got " + quoted(argv[1]));
    return TCL_OK;
}

int advanceCommand(Tcl_Interp* interp, int, Words argv) {
    int board = 0;
    Tcl_WideInt nanoseconds = 0;
    // The upper bound is that of Tcl's signed wide integer, so half of the library's unsigned
    // range cannot be given in a single call.
    if (getBoard(interp, argv[0], &board) != TCL_OK ||
        getRanged(interp, argv[1], "a time in nanoseconds", 0, INT64_MAX, &nanoseconds) != TCL_OK)
        return TCL_ERROR;
    qarnsim_advance(board, static_cast<uint64_t>(nanoseconds));
    return TCL_OK;
}

int clockCommand(Tcl_Interp* interp, int, Words argv) {
    // Unsigned in the library but signed in Tcl: the cast below shows a time correctly up to
    // INT64_MAX nanoseconds, roughly 292 years.
    int board = 0;
    uint64_t nanoseconds = 0;
    if (getBoard(interp, argv[0], &board) != TCL_OK) return TCL_ERROR;
    qarnsim_clock(board, &nanoseconds);
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(nanoseconds)));
    return TCL_OK;
}

// wallclock ?BOOLEAN?: whether the boards' clocks follow the wall clock;
// with a value, switches it first.
int wallClockCommand(Tcl_Interp* interp, int argc, Words argv) {
    if (argc > 0) {
        int on = 0;
        if (Tcl_GetBooleanFromObj(interp, argv[0], &on) != TCL_OK) return TCL_ERROR;
        qarnsim_follow_wall_clock(on);
    }
    // Asked from the library after any switch, so the result is the state in force and not an echo
    // of the argument.
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(qarnsim_following_wall_clock()));
    return TCL_OK;
}

// The values of an input in the last event the board stored, as a list:
// `copy(board, input, values, max)` gives their number and copies up to max.
template <typename Value, typename Copy>
int lastEventValues(Tcl_Interp* interp, Words argv, Copy copy, Tcl_Obj* (*element)(Value)) {
    int board = 0, input = 0;
    if (getBoard(interp, argv[0], &board) != TCL_OK || getInput(interp, argv[1], &input) != TCL_OK)
        return TCL_ERROR;
    // A call without a buffer gives the number of values; a negative answer is treated as no
    // values, and the result is then an empty list.
    const int count = copy(board, input, nullptr, 0);
    std::vector<Value> values(static_cast<size_t>(count > 0 ? count : 0));
    const int copied = copy(board, input, values.data(), values.size());
    Tcl_Obj* result = Tcl_NewListObj(0, nullptr);
    // Bounded by both numbers because the board may store another event between the calls. With
    // 100 values expected and 120 reported, 100 are listed; with 80 reported, 80 are listed and
    // the untouched rest of the vector is left out.
    for (int i = 0; i < copied && i < static_cast<int>(values.size()); ++i)
        Tcl_ListObjAppendElement(nullptr, result, element(values[static_cast<size_t>(i)]));
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

// The ADC samples of an input in the last event the board stored.
int samplesCommand(Tcl_Interp* interp, int, Words argv) {
    // The value type is named explicitly so that the lambda can convert to the plain function
    // pointer that lastEventValues expects.
    return lastEventValues<uint16_t>(interp, argv, qarnsim_last_samples,
                                     [](uint16_t sample) { return Tcl_NewIntObj(sample); });
}

// The signal a perfect switched-capacitor board would have recorded.
int cleanCommand(Tcl_Interp* interp, int, Words argv) {
    return lastEventValues<double>(interp, argv, qarnsim_last_clean_signal,
                                   [](double value) { return Tcl_NewDoubleObj(value); });
}

// A piggy-back EEPROM span: its piggy-back, address and byte count.
int getEepromSpan(Tcl_Interp* interp, Words argv, int* board, int* piggyback, uint32_t* address) {
    // Reads the three words that reading and writing have in common. The fourth is a byte count in
    // one and a byte list in the other, so each caller parses it itself.
    if (getBoard(interp, argv[0], board) != TCL_OK ||
        getInt(interp, argv[1], "a piggy-back", 0, 3, piggyback) != TCL_OK)
        return TCL_ERROR;
    Tcl_WideInt value = 0;
    if (getRanged(interp, argv[2], "an EEPROM address", 0, 0xFFFF, &value) != TCL_OK)
        return TCL_ERROR;
    *address = static_cast<uint32_t>(value);
    return TCL_OK;
}

int noEeprom(Tcl_Interp* interp, Words argv) {
    // Serves both a piggy-back without a memory and a span that does not fit, as the callers make
    // no difference between failures. The words are repeated as typed; they have been parsed
    // successfully before this is reached.
    return error(interp, std::string("board ") + Tcl_GetString(argv[0]) +
                             " has no piggy-back EEPROM " + Tcl_GetString(argv[1]) +
                             " holding that span");
}

int eepromCommand(Tcl_Interp* interp, int, Words argv) {
    int board = 0, piggyback = 0;
    uint32_t address = 0;
    Tcl_WideInt count = 0;
    if (getEepromSpan(interp, argv, &board, &piggyback, &address) != TCL_OK ||
        getRanged(interp, argv[3], "a byte count", 0, 0x10000, &count) != TCL_OK)
        return TCL_ERROR;
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    if (qarnsim_eeprom_read(board, piggyback, address, bytes.data(), bytes.size()) != 0)
        return noEeprom(interp, argv);
    Tcl_Obj* result = Tcl_NewListObj(0, nullptr);
    for (uint8_t byte : bytes) Tcl_ListObjAppendElement(nullptr, result, Tcl_NewIntObj(byte));
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

int eepromWriteCommand(Tcl_Interp* interp, int, Words argv) {
    int board = 0, piggyback = 0, count = 0;
    uint32_t address = 0;
    Tcl_Obj** elements = nullptr;
    if (getEepromSpan(interp, argv, &board, &piggyback, &address) != TCL_OK ||
        Tcl_ListObjGetElements(interp, argv[3], &count, &elements) != TCL_OK)
        return TCL_ERROR;
    // Each element is checked to be 0 to 255 before the first byte is written, so a bad element
    // cannot leave the memory partly changed.
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        int byte = 0;
        if (getInt(interp, elements[i], "a byte", 0, 0xFF, &byte) != TCL_OK) return TCL_ERROR;
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(byte);
    }
    if (qarnsim_eeprom_write(board, piggyback, address, bytes.data(), bytes.size()) != 0)
        return noEeprom(interp, argv);
    return TCL_OK;
}

// {value applied} of a SAM chip register.
int samCommand(Tcl_Interp* interp, int, Words argv) {
    int board = 0, group = 0, reg = 0;
    if (getBoard(interp, argv[0], &board) != TCL_OK ||
        getInt(interp, argv[1], "a group", 0, 7, &group) != TCL_OK ||
        getInt(interp, argv[2], "a SAM register", 0, 31, &reg) != TCL_OK)
        return TCL_ERROR;
    // Two numbers for one register: the result lists the value first and the applied one second,
    // both as eight-digit hexadecimal, so a script can compare them as text.
    uint32_t value = 0, applied = 0;
    if (qarnsim_sam_peek(board, group, reg, &value, &applied) != 0)
        return error(interp, std::string("board ") + Tcl_GetString(argv[0]) +
                                 " has no SAM chip in group " + Tcl_GetString(argv[1]));
    Tcl_Obj* result = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(nullptr, result, registerValue(value));
    Tcl_ListObjAppendElement(nullptr, result, registerValue(applied));
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

// The events a DPP board stored for an input: one list a event, {time
// timeTag chargeShort chargeLong extras neutron amplitude energy timeStamp
// charge}.
int dppEventsCommand(Tcl_Interp* interp, int, Words argv) {
    int board = 0, input = 0;
    if (getBoard(interp, argv[0], &board) != TCL_OK || getInput(interp, argv[1], &input) != TCL_OK)
        return TCL_ERROR;
    // The same two calls as in lastEventValues, first for the number and then for the data, with
    // the same double bound on the loop below.
    const int count = qarnsim_dpp_events(board, input, nullptr, 0);
    std::vector<QarnSimDppEvent> events(static_cast<size_t>(count > 0 ? count : 0));
    const int copied = qarnsim_dpp_events(board, input, events.data(), events.size());
    Tcl_Obj* result = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < copied && i < static_cast<int>(events.size()); ++i) {
        const QarnSimDppEvent& e = events[static_cast<size_t>(i)];
        // The order is the interface: scripts pick fields by position, so a new field belongs at
        // the end, and the length 10 given to Tcl_NewListObj must grow with it. Unsigned fields
        // are widened to keep large values positive.
        Tcl_Obj* const items[] = {Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(e.time)),
                                  Tcl_NewWideIntObj(e.timeTag),
                                  Tcl_NewWideIntObj(e.chargeShort),
                                  Tcl_NewWideIntObj(e.chargeLong),
                                  Tcl_NewWideIntObj(e.extras),
                                  Tcl_NewIntObj(e.neutron),
                                  Tcl_NewDoubleObj(e.amplitude),
                                  Tcl_NewWideIntObj(e.energy),
                                  Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(e.timeStamp)),
                                  Tcl_NewIntObj(e.charge)};
        Tcl_ListObjAppendElement(nullptr, result, Tcl_NewListObj(10, items));
    }
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

struct Subcommand {
    // First in the row for Tcl's table lookup, as in Word.
    const char* name;
    // The handlers rely on this minimum and read that many words without testing argc; lowering it
    // in a row means adding a test to the handler.
    int minWords;  // words after the subcommand name
    // Commands without a limit take option pairs and check for themselves that the pairs are
    // complete.
    int maxWords;  // -1: any number
    // Shown after the command and subcommand when the count is wrong. An empty string means that
    // the subcommand takes no words.
    const char* usage;
    int (*handler)(Tcl_Interp*, int, Words);
};

// The ensemble: adding a subcommand is adding a row.
const Subcommand kSubcommands[] = {
    {"advance", 2, 2, "ID NANOSECONDS", advanceCommand},
    {"attach", 2, -1, "-family NAME ?-option value ...?", attachCommand},
    {"boards", 0, 0, "", boardsCommand},
    {"clean", 2, 2, "ID INPUT", cleanCommand},
    {"clear", 0, 0, "", clearCommand},
    {"clock", 1, 1, "ID", clockCommand},
    {"describe", 1, 1, "ID", describeCommand},
    {"dppevents", 2, 2, "ID INPUT", dppEventsCommand},
    {"eeprom", 4, 4, "ID PIGGYBACK ADDR COUNT", eepromCommand},
    {"eepromwrite", 4, 4, "ID PIGGYBACK ADDR BYTELIST", eepromWriteCommand},
    {"fail", 4, 5, "ID r|w|b|o|c ADDR STATUS ?COUNT?", failCommand},
    {"find", 2, 4, "usb|pciOptical|pcieOptical LINKNUM ?NODE? ?BASE?", findCommand},
    {"force", 4, 4, "ID ADDR MASK VALUE", forceCommand},
    {"irq", 1, 1, "ID", irqCommand},
    {"isopen", 1, 1, "ID", isOpenCommand},
    {"log", 1, 2, "ID ?-clear?", logCommand},
    {"pattern", 2, 2, "ID PATTERN", patternCommand},
    {"peek", 2, 2, "ID ADDR", peekCommand},
    {"phasource", 2, -1, "ID INPUT ?-peaks LIST? ?-background WEIGHT? ?-slope COUNTS?",
     phaSourceCommand},
    {"poke", 3, 3, "ID ADDR VALUE", pokeCommand},
    {"psdsource", 2, -1, "ID INPUT ?-option value ...?", psdSourceCommand},
    {"pulserate", 2, 2, "ID RATE", pulseRateCommand},
    {"push", 2, 2, "ID WORDLIST", pushCommand},
    {"reset", 0, 0, "", resetCommand},
    {"sam", 3, 3, "ID GROUP REGISTER", samCommand},
    {"samples", 2, 2, "ID INPUT", samplesCommand},
    {"signal", 2, -1, "ID INPUT ?-option value ...?", signalCommand},
    {"startinput", 2, 2, "ID LEVEL", startInputCommand},
    {"stored", 1, 1, "ID", storedCommand},
    {"trgin", 1, 1, "ID", triggerInputCommand},
    {"wallclock", 0, 1, "?BOOLEAN?", wallClockCommand},
    {nullptr, 0, 0, nullptr, nullptr},
};

// The single entry from Tcl: finds the row, checks the number of words and calls the handler. For
// "qarnsim fail 0 r 0x8104 -1" objc is 6 and argc is 4, within the row's 4 to 5, and the handler
// sees the board id as argv[0].
int qarnsimCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "subcommand ?arg ...?");
        return TCL_ERROR;
    }
    int index = 0;
    // An unknown name fails with Tcl's message listing the subcommands in table order, which is
    // why the rows are kept alphabetical for the reader.
    if (Tcl_GetIndexFromObjStruct(interp, objv[1], kSubcommands, sizeof(Subcommand), "subcommand",
                                  TCL_EXACT, &index) != TCL_OK)
        return TCL_ERROR;
    const Subcommand& subcommand = kSubcommands[index];
    const int argc = objc - 2;
    if (argc < subcommand.minWords || (subcommand.maxWords >= 0 && argc > subcommand.maxWords)) {
        // The 2 makes Tcl repeat the first two words before the usage, as in: wrong # args: should
        // be "qarnsim peek ID ADDR". A null usage stands for the empty one and avoids a trailing
        // space.
        Tcl_WrongNumArgs(interp, 2, objv, *subcommand.usage != '\0' ? subcommand.usage : nullptr);
        return TCL_ERROR;
    }
    // The handler's status is returned unchanged; result and error message are already in the
    // interpreter.
    return subcommand.handler(interp, argc, objv + 2);
}

}  // namespace

// Tcl's load command derives this name from the package name, with one capital letter followed by
// _Init, so it has to change together with the package name.
QARNSIM_TCL_EXPORT int Qarnsim_Init(Tcl_Interp* interp) {
    // Must come first: in a build that uses stubs, the other Tcl functions are reached through a
    // table that this call fills in. That is also why a failure is printed to stderr and not
    // reported through error(). The 0 accepts compatible versions later than 8.6.
    if (Tcl_InitStubs(interp, "8.6", 0) == nullptr) {
        std::fputs("Failed to initialize the Tcl stubs interface\n", stderr);
        return TCL_ERROR;
    }
    if (Tcl_PkgProvide(interp, "qarnsim", "1.0") != TCL_OK) return TCL_ERROR;
    // No client data and no delete procedure are registered, because the command keeps no state of
    // its own; the boards live in the library and are shared by the interpreters of the process
    // that use it.
    if (Tcl_CreateObjCommand(interp, "qarnsim", qarnsimCommand, nullptr, nullptr) == nullptr)
        return error(interp, "Failed to create the qarnsim command");
    return TCL_OK;
}
