// Routines for the harness's tests: argument passing, statics, DOS calls,
// far memory, and the failures a harness must report.
#include <stdint.h>

extern "C" {

uint32_t Counter;                 // BSS: zero after the entry code
uint32_t Seed = 0x12345678;       // data
char Message[32] = "hello$";

static inline uint16_t dos(uint16_t ax, uint16_t dx) {
    uint16_t out;
    asm volatile("int $0x21" : "=a"(out) : "a"(ax), "d"(dx) : "memory", "cc");
    return out;
}

uint32_t Add6(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) {
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f;
}

uint32_t Bump(uint32_t by) {
    Counter += by;
    return Counter;
}

void Print(const char* text) { dos(0x0900, uint16_t(uintptr_t(text))); }

// Reads a byte through FS from a far pointer (segment high, offset low).
uint32_t FarPeek(uint32_t far) {
    uint8_t v;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%w2), %0" : "=q"(v) : "r"(far >> 16), "b"(far & 0xFFFF));
    return v;
}

uint32_t OwnPsp() {
    uint16_t bx;
    asm volatile("int $0x21" : "=b"(bx) : "a"(0x6200) : "cc");
    return bx;
}

void Spin() {
    for (;;) asm volatile("");
}

void Fault() { asm volatile("ud2"); }

void Quit(uint32_t code) { dos(uint16_t(0x4C00 | (code & 0xFF)), 0); }

void StartUp() { Quit(Counter == 0 && Seed == 0x12345678 ? 0x21 : 0x7F); }

}  // extern "C"
