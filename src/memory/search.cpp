// Searching memory for a byte pattern.  The range is gone through window
// by window, at most 64 KB each, the pattern's first byte sought with a
// repeated string scan from the byte after the last candidate; the rest of
// the pattern and the caller's check run only at candidates, and both may
// reach into the next window.
#include "kestrane.h"

extern "C" FarAddr FindInMemory(uint16_t start, uint16_t end, FarAddr pattern, uint16_t length,
                                MatchCheck check, uint16_t adjustment)
{
    uint8_t first = PeekFar8(pattern);
    uint16_t seg = start;
    // Bytes from the start of the current window to the end of the range.
    uint32_t left = (uint32_t)(uint16_t)(end - start) << 4;
    while (left) {
        // The first window holds what a whole number of 64 KB windows
        // leaves over; every later one is full.
        uint32_t window = (uint16_t)left ? (uint16_t)left : 0x10000;
        uint32_t pos = 0;
        while (pos < window) {
            // From the byte after the last candidate, as paragraph and
            // offset, to the end of the window.
            const uint32_t r = FarScan(MakeFar(seg + (uint16_t)(pos >> 4), (uint16_t)pos & 15), first, window - pos);
            if (r == 0x10000)
                break;
            const uint32_t k = pos + r;
            pos = k + 1;
            if (k + length > left)
                continue;  // the pattern would run past the end of the range

            // The byte after the candidate's first byte, as seg:o with the
            // offset kept clear of both ends of its segment.
            uint16_t s = seg;
            uint16_t o = (uint16_t)pos;
            if (!o)
                s += 0x1000;
            const uint16_t paragraphs = adjustment >> 4;
            if (o < adjustment) {
                o += adjustment;
                s -= paragraphs;
            } else if (o > (uint16_t)-adjustment) {
                o -= adjustment;
                s += paragraphs;
            }
            const uint16_t rest = length - 1;
            if (FarCompare(MakeFar(s, o), pattern + 1, rest))
                continue;
            if (check(MakeFar(s, (uint16_t)(o + rest))))
                return MakeFar(s, (uint16_t)(o - 1));
        }
        seg += (uint16_t)(window >> 4);
        left -= window;
    }
    return 0;
}
