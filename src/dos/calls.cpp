// The DOS calls by name.  Each wrapper is one INT 21h function with one
// contract: it returns what it found, with a failure as a value of its own
// (-1 or 0).  The register set it goes through is the funnel's, and
// nothing in it is left for a later caller to pick up.
#include "dos/dos.h"

extern "C" {

int DosOpenForReading(const char* name)
{
    return DosCall(0x3D00, NearOff(name), 0) ? -1 : DosOut.ax;
}

int DosRead(uint16_t handle, void* buffer, uint16_t count)
{
    return DosCallCx(0x3F00, NearOff(buffer), handle, count) ? -1 : DosOut.ax;
}

int32_t DosFileSize(uint16_t handle)
{
    // From the end, CX:DX = 0: DX:AX is then the size.
    if (DosCall(0x4202, 0, handle))
        return -1;
    return (int32_t)((uint32_t)DosOut.dx << 16 | DosOut.ax);
}

void DosClose(uint16_t handle)
{
    DosCall(0x3E00, 0, handle);
}

uint16_t DosDeviceInfo(uint16_t handle)
{
    return DosCall(0x4400, 0, handle) ? 0 : DosOut.dx;
}

}  // extern "C"
