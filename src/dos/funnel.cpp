// The interrupt funnel's C side and the far-memory helpers.
#include "dos/dos.h"

extern "C" {

// Kept although the program reads DS in place now: the tests call it.
__attribute__((retain)) uint16_t OwnSegment(void)
{
    uint16_t seg;
    asm("movw %%ds,%0" : "=r"(seg));
    return seg;
}

Regs* initregs(Regs* r)
{
    memset(r, 0, sizeof(*r));
    r->ds = r->es = OwnSegment();
    uint32_t flags;
    asm volatile("pushfl; popl %0" : "=r"(flags));
    r->eflags = flags | FLAG_CF;
    return r;
}

void FarCopy(FarAddr dst, FarAddr src, uint16_t n)
{
    set_fs(FarSeg(src));
    uint16_t si = FarOff(src), di = FarOff(dst), cx = n;
    asm volatile("pushw %%es; movw %w3,%%es; rep movsb %%fs:(%%si),%%es:(%%di); popw %%es"
                 : "+S"(si), "+D"(di), "+c"(cx)
                 : "r"(FarSeg(dst))
                 : "memory");
}

bool FarEqual(FarAddr a, FarAddr b, uint16_t n)
{
    if (n == 0)
        return true;
    set_fs(FarSeg(a));
    uint16_t si = FarOff(a), di = FarOff(b), cx = n;
    uint8_t equal;
    asm volatile("pushw %%es; movw %w4,%%es; repe cmpsb %%es:(%%di),%%fs:(%%si); popw %%es; sete %3"
                 : "+S"(si), "+D"(di), "+c"(cx), "=q"(equal)
                 : "r"(FarSeg(b))
                 : "memory", "cc");
    return equal;
}

uint32_t FarScan(FarAddr start, uint8_t value, uint32_t count)
{
    // count 0x10000 is a full 64 KB window (the only count with a low word
    // of 0 but 0 itself): CX = 0 would scan nothing, so the first byte is
    // tested by hand and the scan covers the other FFFFh.
    const uint16_t seg = FarSeg(start);
    uint16_t di = FarOff(start);
    uint16_t cx = (uint16_t)count;
    uint8_t found;
    const uint16_t after = di + 1;  // where DI stands after a match on the first byte
    if (!cx) {
        if (!count)
            return 0x10000;
        found = PeekByte(seg, di++) == value;  // DI one past it, as after a scan
        cx = 0xFFFF;
        if (found)
            goto done;
    }
    asm volatile("pushw %%es; movw %w4,%%es; repne scasb; popw %%es; sete %2"
                 : "+D"(di), "+c"(cx), "=q"(found)
                 : "a"(value), "r"(seg)
                 : "memory", "cc");
done:
    if (!found)
        return 0x10000;
    return (uint16_t)(di - after);
}

// The compiler may emit calls to these by itself; they work in our own
// segment only.
void* memcpy(void* dst, const void* src, size_t n)
{
    void* d = dst;
    asm volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
    return dst;
}

void* memmove(void* dst, const void* src, size_t n)
{
    uint8_t* d = (uint8_t*)dst;
    const uint8_t* s = (const uint8_t*)src;
    if (d <= s || d >= s + n)
        return memcpy(dst, src, n);
    while (n--)
        d[n] = s[n];
    return dst;
}

void* memset(void* dst, int c, size_t n)
{
    void* d = dst;
    asm volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(c) : "memory");
    return dst;
}

int memcmp(const void* a, const void* b, size_t n)
{
    const uint8_t* x = (const uint8_t*)a;
    const uint8_t* y = (const uint8_t*)b;
    for (; n; --n, ++x, ++y)
        if (*x != *y)
            return *x - *y;
    return 0;
}

}  // extern "C"
