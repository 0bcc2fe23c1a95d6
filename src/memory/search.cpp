// Searching memory for a byte pattern.  The range is gone through window
// by window, at most 64 KB each, the pattern's first byte sought with a
// repeated string scan from the byte after the last candidate; the rest of
// the pattern and the caller's check run only at candidates, and both may
// reach into the next window.
#include "memory/memory.h"

extern "C" FarAddr FindInMemory(uint16_t start, uint16_t end, FarAddr pattern, uint16_t length,
                                MatchCheck check, uint16_t adjustment)
{
    const uint8_t first = PeekFar8(pattern);
    // Bytes in the range, and where the next scan starts, both counted from
    // start:0000h.
    const uint32_t total = (uint32_t)(uint16_t)(end - start) << 4;
    uint32_t at = 0;
    const uint16_t rest = length - 1;  // the pattern's bytes after its first
    while (at < total) {
        // The first window holds what a whole number of 64 KB windows
        // leaves over and every later one is full, so each ends a whole
        // number of 64 KB before the end of the range.  The scan goes from
        // `at`, as paragraph and offset, to the end of its window.
        const uint32_t windowEnd = at + ((total - at - 1) & 0xFFFF) + 1;
        const uint32_t r = FarScan(MakeFar(start + (uint16_t)(at >> 4), (uint16_t)at & 15), first, windowEnd - at);
        if (r == 0x10000) {
            at = windowEnd;
            continue;
        }
        const uint32_t k = at + r;
        at = k + 1;
        if (k + rest >= total)
            continue;  // its last byte would lie past the end of the range

        // The byte after the candidate's first byte, as seg:o with o counted
        // from the start of the candidate's window (0 and the next segment
        // when it lies just past a full window), then kept clear of both
        // ends of its segment.
        const uint32_t windowStart = windowEnd > 0x10000 ? windowEnd - 0x10000 : 0;
        uint16_t o = (uint16_t)(at - windowStart);
        uint16_t s = start + (uint16_t)((at - o) >> 4);
        const uint16_t paragraphs = adjustment >> 4;
        if (o < adjustment) {
            o += adjustment;
            s -= paragraphs;
        } else if (o > (uint16_t)-adjustment) {
            o -= adjustment;
            s += paragraphs;
        }
        if (!FarEqual(MakeFar(s, o), pattern + 1, rest))
            continue;
        if (check(MakeFar(s, (uint16_t)(o + rest))))
            return MakeFar(s, (uint16_t)(o - 1));
    }
    return 0;
}
