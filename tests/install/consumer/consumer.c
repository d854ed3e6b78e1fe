/*
 * A program of another project using an installed wavecore: it opens the
 * Cedar board of the simulated bus and checks that the simulated link layer
 * it reached is the one installed with the library (argv[1]: the prefix).
 */
#include <stdio.h>
#include <string.h>
#include <wavecore.h>

int main(int argc, char** argv) {
    char link[512];
    int simulated = 0;
    if (QARN_DGTZ_GetLinkLibrary(link, sizeof link, &simulated) != QARN_DGTZ_Success) {
        fprintf(stderr, "no communication library: %s\n", link);
        return 1;
    }
    if (!simulated || (argc > 1 && strstr(link, argv[1]) == NULL)) {
        fprintf(stderr, "unexpected link: %s\n", link);
        return 1;
    }
    int handle = -1;
    QARN_DGTZ_ErrorCode code = QARN_DGTZ_OpenDigitizer(QARN_DGTZ_USB, 0, 0, 0, &handle);
    if (code != QARN_DGTZ_Success) {
        fprintf(stderr, "open: %s\n", QARN_DGTZ_ErrorCodeText(code));
        return 1;
    }
    BoardInfo info;
    QARN_DGTZ_GetInfo(handle, &info);
    printf("%s, %u channels, through %s\n", info.ModelName, info.Channels, link);
    return QARN_DGTZ_CloseDigitizer(handle) == QARN_DGTZ_Success ? 0 : 1;
}
