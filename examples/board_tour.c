/*
 * board_tour: open every board on the simulated bus, show what the library
 * identified, read and write a register, close it again.
 */
#include <stdio.h>

#include "qarnsim.h"
#include "wavecore.h"

/* Walks the simulated bus one board at a time: main collects the board ids, looks up the place of
   each, and hands it to tour, which does all the work on that board. A handle lives only inside
   one tour call, and a board that fails to open ends its own tour without stopping the loop. The
   small name functions turn numeric codes into text for the printout, giving "?" for a code past
   the end of their tables. */
static const char* familyName(uint32_t code) {
    static const char* names[] = {"Cedar",  "Birch", "Fir",    "Alder", "Hazel",
                                  "Myrtle", "Holly", "Poplar", "Olive", "Larch",
                                  "(none)", "Ebony", "Rowan",  "Spruce"};
    return code < sizeof names / sizeof names[0] ? names[code] : "?";
}

/* The bound 4 is the number of names in the table; a name added there needs the bound raised too. */
static const char* formFactorName(uint32_t code) {
    static const char* names[] = {"VME64", "VME64X", "desktop", "NIM"};
    return code < 4 ? names[code] : "?";
}

/* Every link type other than 0 prints as "optical". */
static const char* linkName(int linkType) {
    return linkType == 0 ? "usb" : "optical";
}

static void tour(const QarnSimBoard* place) {
    int handle = -1;
    QARN_DGTZ_ErrorCode code =
        QARN_DGTZ_OpenDigitizer((QARN_DGTZ_ConnectionType)place->linkType, place->linkNumber,
                                place->node, place->vmeBaseAddress, &handle);
    printf("%-7s link %d node %d base 0x%08X: ", linkName(place->linkType), place->linkNumber,
           place->node, place->vmeBaseAddress);
    /* The place was printed without a line break, so either the error text or the handle completes
       that line. A failed open returns here, before the calls that need a handle. */
    if (code != QARN_DGTZ_Success) {
        printf("open failed: %d (%s)\n", code, QARN_DGTZ_ErrorCodeText(code));
        return;
    }

    BoardInfo info;
    QARN_DGTZ_GetInfo(handle, &info);
    printf("handle %d\n", handle);
    printf("    model      %-11s (code %u)\n", info.ModelName, info.Model);
    printf("    family     %s, %s, %u channels, %u-bit ADC\n", familyName(info.FamilyCode),
           formFactorName(info.FormFactor), info.Channels, info.AdcBits);
    printf("    firmware   board %s, channels %s\n", info.BoardFirmwareRel,
           info.ChannelFirmwareRel);
    printf("    serial     %u, PCB revision 0x%08X\n", info.SerialNumber, info.PcbRevision);

    uint32_t before = 0, after = 0;
    QARN_DGTZ_ReadRegister(handle, 0x8020, &before);
    QARN_DGTZ_WriteRegister(handle, 0x8020, 0x1234);
    QARN_DGTZ_ReadRegister(handle, 0x8020, &after);
    printf("    register   0x8020 (custom record size): 0x%X, after writing 0x1234: 0x%X\n", before,
           after);
    /* Puts back the value read first, so the tour's test value does not stay in the register. */
    QARN_DGTZ_WriteRegister(handle, 0x8020, before);

    code = QARN_DGTZ_CloseDigitizer(handle);
    printf("    closed     %s\n", QARN_DGTZ_ErrorCodeText(code));
}

int main(void) {
    int ids[64];
    int count = qarnsim_board_ids(ids, 64);
    /* A count above 64 would carry the loop past the end of ids. */
    if (count > 64) count = 64;
    printf(
        "%d boards on the simulated bus.  For each: its place (link type, link number, node\n"
        "on the optical link, VME base address behind a VME bridge), what the library\n"
        "identified at open, a register written and read back, and the close.\n\n",
        count);
    for (int i = 0; i < count; ++i) {
        QarnSimBoard place;
        /* An id that cannot be described is skipped, as place would then hold nothing usable. */
        if (qarnsim_describe(ids[i], &place) == 0) tour(&place);
    }
    return 0;
}
