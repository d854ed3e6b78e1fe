// wavecore-info: the boards this computer reaches, with what the library
// identified of each (model, family, channels, ADC bits, firmware, serial
// number), as a table or as JSON.  On the simulated link layer it lists
// every board on the simulated bus; on a communication library it tries the
// usual places (USB links 0-7, optical links 0-3 with nodes 0-7) or the
// places given with --board.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "board_words.hpp"
#include "qarnsim.h"
#include "wavecore.h"

namespace {

using wavecore::tools::BoardPlace;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kScannedUsbLinks = 8;
constexpr int kScannedOpticalLinks = 4;
constexpr int kScannedNodes = 8;

struct Board {
    BoardPlace place;
    // identify replaces this with the result of reading the board information once the open has
    // succeeded, so a failure of either step ends up here. info is meaningful only when this is
    // QARN_DGTZ_Success.
    QARN_DGTZ_ErrorCode code = QARN_DGTZ_Success;  // of the open
    BoardInfo info{};
};

// Opens the board just long enough to read its information, so no handle outlives the call. A
// failure is returned in the code and not thrown, which lets the callers list the board with its
// error.
Board identify(const BoardPlace& place) {
    Board board;
    board.place = place;
    int handle = -1;
    board.code = QARN_DGTZ_OpenDigitizer(place.link, place.linkNumber, place.node,
                                         place.vmeBaseAddress, &handle);
    if (board.code != QARN_DGTZ_Success) return board;
    board.code = QARN_DGTZ_GetInfo(handle, &board.info);
    // The handle is closed even when reading the information failed. The result of the close is
    // not stored, so it cannot hide the code of the read.
    QARN_DGTZ_CloseDigitizer(handle);
    return board;
}

// Every board attached to the simulated bus, in attach order.
std::vector<BoardPlace> simulatedBus() {
    // The first call passes no buffer and gets the number of boards, the second fills the ids. A
    // negative result is raised to 0 before the cast, since it would otherwise become an enormous
    // size.
    std::vector<int> ids(static_cast<size_t>(std::max(0, qarnsim_board_ids(nullptr, 0))));
    // The second result is limited to the room that was provided: with space for 3 ids, an answer
    // of 4 keeps 3 and an answer of -1 keeps none.
    ids.resize(
        static_cast<size_t>(std::clamp(qarnsim_board_ids(ids.data(), static_cast<int>(ids.size())),
                                       0, static_cast<int>(ids.size()))));
    std::vector<BoardPlace> places;
    for (int id : ids) {
        QarnSimBoard description{};
        // A non-zero result means that the board could not be described, so it has no place to
        // list and is skipped.
        if (qarnsim_describe(id, &description) != 0) continue;
        places.push_back({static_cast<QARN_DGTZ_ConnectionType>(description.linkType),
                          description.linkNumber, description.node, description.vmeBaseAddress});
    }
    return places;
}

// The usual places of a site; places where nothing answers are left out.
std::vector<Board> scanLinks() {
    // The list holds 8 USB places followed by 4 x 8 = 32 optical ones, 40 in all, and the boards
    // found are reported in that order.
    std::vector<BoardPlace> places;
    for (int link = 0; link < kScannedUsbLinks; ++link)
        places.push_back({QARN_DGTZ_USB, link, 0, 0});
    for (int link = 0; link < kScannedOpticalLinks; ++link)
        for (int node = 0; node < kScannedNodes; ++node)
            places.push_back({QARN_DGTZ_OpticalLink, link, node, 0});
    std::vector<Board> boards;
    for (const auto& place : places) {
        Board board = identify(place);
        // Only QARN_DGTZ_OpenFailed counts as an empty place. A board that gives another error,
        // even one from reading its information after a good open, stays in the list so that the
        // user sees it.
        if (board.code != QARN_DGTZ_OpenFailed) boards.push_back(board);
    }
    return boards;
}

nlohmann::ordered_json boardJson(const Board& board) {
    using wavecore::tools::fieldText;
    // The place comes first, so an entry with an error still says which board it is about.
    // ordered_json keeps the keys in the order they are inserted, and a braced list of pairs that
    // start with a string becomes an object.
    nlohmann::ordered_json entry = {
        {"place", wavecore::tools::placeText(board.place)},
        {"link", board.place.link == QARN_DGTZ_USB ? "usb" : "optical"},
        {"linkNumber", board.place.linkNumber},
        {"node", board.place.node},
        {"vmeBaseAddress", board.place.vmeBaseAddress},
    };
    // The entry ends after the error: the model, firmware and other keys are left out because info
    // was not filled. A reader of the JSON can tell the two kinds apart by the "error" key.
    if (board.code != QARN_DGTZ_Success) {
        const char* text = QARN_DGTZ_ErrorCodeText(board.code);
        entry["error"] = {{"code", board.code}, {"text", text != nullptr ? text : "Unknown error"}};
        return entry;
    }
    const BoardInfo& info = board.info;
    entry["model"] = fieldText(info.ModelName);
    entry["modelCode"] = info.Model;
    entry["family"] = wavecore::tools::familyWord(info.FamilyCode);
    entry["formFactor"] = wavecore::tools::formFactorWord(info.FormFactor);
    entry["channels"] = info.Channels;
    entry["adcBits"] = info.AdcBits;
    entry["boardFirmware"] = fieldText(info.BoardFirmwareRel);
    entry["channelFirmware"] = fieldText(info.ChannelFirmwareRel);
    entry["serialNumber"] = info.SerialNumber;
    entry["pcbRevision"] = info.PcbRevision;
    return entry;
}

void printTable(const std::string& link, const std::vector<Board>& boards) {
    using wavecore::tools::fieldText;
    std::printf("link: %s\n", link.c_str());
    if (boards.empty()) {
        std::printf("no boards found\n");
        return;
    }
    const std::vector<std::string> heading = {
        "PLACE", "MODEL",          "FAMILY",           "FORM",  "CH",
        "ADC",   "BOARD FIRMWARE", "CHANNEL FIRMWARE", "SERIAL"};
    std::vector<std::vector<std::string>> rows;
    for (const auto& board : boards) {
        const BoardInfo& info = board.info;
        if (board.code != QARN_DGTZ_Success) {
            // This row has two cells where a full one has nine. The code below recognises it by
            // that count, so a full row must keep exactly as many cells as the heading.
            rows.push_back({wavecore::tools::placeText(board.place),
                            "not opened: " + wavecore::tools::resultText(board.code)});
            continue;
        }
        rows.push_back({wavecore::tools::placeText(board.place), fieldText(info.ModelName),
                        wavecore::tools::familyWord(info.FamilyCode),
                        wavecore::tools::formFactorWord(info.FormFactor),
                        std::to_string(info.Channels), std::to_string(info.AdcBits),
                        fieldText(info.BoardFirmwareRel), fieldText(info.ChannelFirmwareRel),
                        std::to_string(info.SerialNumber)});
    }
    // A row of a board that did not open has its message in one cell that
    // runs over the others and does not widen them.
    std::vector<size_t> widths(heading.size());
    // Each column starts at the width of its heading, so a heading is never wider than its column.
    for (size_t c = 0; c < heading.size(); ++c) widths[c] = heading[c].size();
    for (const auto& row : rows)
        if (row.size() == heading.size())
            for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    auto print = [&](const std::vector<std::string>& row) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            // Columns 4, 5 and 8 are CH, ADC and SERIAL, which are aligned to the right; these
            // indices must follow any change to the heading. In a CH column of width 2, "8"
            // becomes " 8".
            const bool number = row.size() == heading.size() && (c == 4 || c == 5 || c == 8);
            std::string cell = row[c];
            // The last cell needs no padding on its right, but a number in the last column still
            // needs it on its left.
            if (c + 1 < row.size() || number) {
                // The place of a board that did not open was not measured and can be wider than
                // its column. Taking the smaller size keeps the unsigned subtraction from
                // wrapping: 11 characters in a column of 5 give 5 - 5 = 0 spaces.
                const std::string pad(widths[c] - std::min(widths[c], cell.size()), ' ');
                cell = number ? pad + cell : cell + pad;
            }
            line += (c == 0 ? "" : "  ") + cell;
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::printf("%s\n", line.c_str());
    };
    print(heading);
    for (const auto& row : rows) print(row);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "List the digitizer boards this computer reaches and what the library identified of "
        "each.\nThe communication library is chosen by WAVECORE_LINK (\"simulated\" or a "
        "library path)."};
    bool json = false;
    std::vector<std::string> placeTexts;
    app.add_flag("--json", json, "print JSON instead of a table");
    app.add_option("-b,--board", placeTexts,
                   "look only at this place: usb:LINK or optical:LINK:NODE[:VMEBASE] "
                   "(repeatable)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : kExitUsage;
    }

    std::vector<BoardPlace> places;
    for (const auto& text : placeTexts) {
        // All places are parsed before the library is asked for anything, so one bad --board ends
        // the program with the usage status and no board is opened.
        BoardPlace place;
        std::string error;
        if (!wavecore::tools::parsePlace(text, &place, &error)) {
            std::cerr << "wavecore-info: " << error << "\n";
            return kExitUsage;
        }
        places.push_back(place);
    }

    char link[512] = "";
    int simulated = 0;
    if (QARN_DGTZ_GetLinkLibrary(link, sizeof link, &simulated) != QARN_DGTZ_Success) {
        // When the call fails, the buffer is printed as the message. It starts as an empty string,
        // so it can be printed even if nothing was written to it.
        std::cerr << "wavecore-info: " << link << "\n";
        return kExitFailure;
    }

    std::vector<Board> boards;
    // The fixed places are tried only on a real library and without --board. In the other branch a
    // board that fails to open stays in the list, unlike in scanLinks, because its place was asked
    // for or announced by the simulated bus.
    if (places.empty() && !simulated) {
        boards = scanLinks();
    } else {
        if (places.empty()) places = simulatedBus();
        for (const auto& place : places) boards.push_back(identify(place));
    }

    if (json) {
        // The boards start as an explicit empty array, so a search without result prints [] and
        // not null.
        nlohmann::ordered_json report = {
            {"link", {{"library", link}, {"simulated", simulated != 0}}},
            {"boards", nlohmann::ordered_json::array()}};
        for (const auto& board : boards) report["boards"].push_back(boardJson(board));
        std::cout << report.dump(2) << "\n";
    } else {
        printTable(link, boards);
    }
    // A board asked for by its place must open.
    const bool named = !placeTexts.empty();
    const bool allOpened = std::all_of(boards.begin(), boards.end(),
                                       [](const Board& b) { return b.code == QARN_DGTZ_Success; });
    return named && !allOpened ? kExitFailure : 0;
}
