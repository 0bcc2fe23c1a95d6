// The CONFIG value that DOS 6's start-up menu leaves in the environment,
// looked up once per run for the option files' section filter.
#include "options/options.h"
#include "memory/memory.h"
#include "launch/launch.h"

extern "C" {

// Length FFh: not looked up yet.  Otherwise the number of bytes stored,
// the terminating zero included when it fitted.
uint8_t ConfigValue[72] = {0xFF};
// Length-prefixed like the section name it is compared with: the length
// counts the zero.
uint8_t AllOthersName[12] = {11, 'A', 'L', 'L', ' ', 'O', 'T', 'H', 'E', 'R', 'S', 0};

}

static const char ConfigName[] = "CONFIG=";

enum : uint16_t { CONFIG_ROOM = 71 };


// Code that fills in an EXEC parameter block: a word register stored
// through a base register, then three segment registers stored at 4, 8
// and 0Ch from it.  `after` is the byte after the leading 89h.
static int IsExecBlockFill(FarAddr after)
{
    // Each store: 8Ch, then its displacement two bytes on.  The values
    // are tested one by one, so that no stretch of our own image reads as
    // the code looked for.
    const uint16_t seg = FarSeg(after);
    uint16_t at = FarOff(after) + 1;
    for (uint8_t displacement = 4; displacement <= 0x0C; displacement += 4, at += 3)
        if (PeekByte(seg, at) != 0x8C || PeekByte(seg, at + 2) != displacement)
            return 0;
    return 1;
}

extern "C" uint16_t FindEnvironmentInMemory(void)
{
    static const uint8_t movOpcode = 0x89;
    uint16_t image = DosGetPsp() + 0x10;
    FarAddr match = FindInMemory(image, image + 0x1000, NearToFar(&movOpcode), 1, IsExecBlockFill, 0x10);
    if (!match)
        return 0;
    // The address operand of the instruction in front names the variable
    // that holds the environment segment.
    return PeekWord(image, PeekWord(FarSeg(match), FarOff(match) - 2));
}

extern "C" void DiscoverConfigValue(void)
{
    if (ConfigValue[0] != 0xFF)
        return;
    ConfigValue[0] = 0;

    // The version as the main sequence's probe found it, before any line
    // was parsed.
    if ((uint8_t)DosVersion < 6 || (uint8_t)DrDosVersion)
        return;
    uint16_t env = GET_FAR(DosGetPsp(), Psp, environment);
    if (!env && !(env = FindEnvironmentInMemory()))
        return;
    // Only the first CONFIG= string counts, and only in an environment
    // that ends.
    if (WalkEnvironment(env, nullptr, nullptr) == ENV_NONE)
        return;
    uint16_t at = WalkEnvironment(env, ConfigName, FarEqual);
    if (at == ENV_NONE)
        return;
    at += sizeof ConfigName - 1;
    uint8_t n = 0, c;
    do
        ConfigValue[++n] = c = PeekByte(env, at++);
    while (c && n < CONFIG_ROOM);
    ConfigValue[0] = n;
}
