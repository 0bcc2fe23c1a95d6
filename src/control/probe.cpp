// What DOS this is, and where its memory chain starts.
#include "control/control.h"

extern "C" {

uint16_t DosVersion;
uint16_t DrDosVersion;
uint16_t FirstMcb;

// The true version of DOS 5 and later wins over what the utility is told;
// below that the reported version must lie within 3.10 to 9.x.
uint16_t ProbeDosVersion(void)
{
    DrDosVersion = 0;
    const uint16_t trueVersion = DosGetTrueVersion();
    uint16_t version = DosGetVersion();
    if ((uint8_t)trueVersion >= 5) {
        version = trueVersion;
    } else {
        const uint8_t major = (uint8_t)version, minor = version >> 8;
        if (major < 3 || major > 9 || (major == 3 && minor < 10)) {
            DosVersion = 0;
            return 0;
        }
    }
    DrDosVersion = DosDrDosVersion();
    DosVersion = version;
    return version;
}

void ReadFirstMcb(void)
{
    const FarAddr list = DosListOfLists();
    FirstMcb = PeekWord(FarSeg(list), FarOff(list) + LOL_FIRST_MCB);
}

}  // extern "C"
