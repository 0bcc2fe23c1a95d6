// The BIOS beside DOS: the video services a text program asks (INT 10h),
// equipment and memory size (INT 11h, 12h), the system services
// (INT 15h), the clock (INT 1Ah and the tick count in the BIOS data
// area), and the multiplex and EMS interrupts (INT 2Fh, 67h) as far as a
// program finds no driver there.  What the machine does not model at all,
// DPMI and VCPI, stops the run with NotModelled when a program asks for it.
#include <ctime>

#include "dos.h"

namespace kdos {

namespace {

// A day of the PC's clock: 1800B0h ticks of 65536/1193180 s.
constexpr uint32_t TICKS_PER_DAY = 0x1800B0;
// The machine has no timer interrupt; its clock runs on the code it
// executes: one tick per BLOCKS_PER_TICK translated blocks.
constexpr uint64_t BLOCKS_PER_TICK = 57344;
// 1980-01-01, DOS's first day, in Unix time.
constexpr int64_t DOS_EPOCH = 315532800;

uint8_t bcd(unsigned v) { return uint8_t(((v / 10) << 4) | (v % 10)); }
unsigned from_bcd(uint8_t v) { return (v >> 4) * 10 + (v & 15); }

}  // namespace

// ---- the clock ---------------------------------------------------------------------

void Dos::clock_boot() {
    const time_t now = std::time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    struct tm day = tm;
    day.tm_hour = day.tm_min = day.tm_sec = 0;
    const int64_t days = (int64_t(timegm(&day)) - DOS_EPOCH) / 86400;
    const uint32_t secs = uint32_t(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
    clock_set(uint64_t(days < 0 ? 0 : days) * TICKS_PER_DAY + uint64_t(secs) * 1193180 / 65536);
    clock_tick();
}

uint64_t Dos::clock_now() const { return clock_base + (hw.blocks() - clock_blocks) / BLOCKS_PER_TICK; }

void Dos::clock_set(uint64_t ticks) {
    clock_base = ticks;
    clock_blocks = hw.blocks();
    clock_day_seen = ticks / TICKS_PER_DAY;
}

void Dos::clock_tick() {
    const uint64_t t = clock_now();
    hw.write32(BDA_SEG, BDA_TICKS, uint32_t(t % TICKS_PER_DAY));
    if (t / TICKS_PER_DAY != clock_day_seen) hw.write8(BDA_SEG, BDA_MIDNIGHT, 1);
}

ClockTime Dos::clock_time() const {
    const uint64_t t = clock_now();
    ClockTime c;
    const uint64_t hundredths = (t % TICKS_PER_DAY) * 6553600 / 1193180;
    c.hour = unsigned(hundredths / 360000);
    c.minute = unsigned(hundredths / 6000 % 60);
    c.second = unsigned(hundredths / 100 % 60);
    c.hundredth = unsigned(hundredths % 100);
    const time_t day = time_t(DOS_EPOCH + int64_t(t / TICKS_PER_DAY) * 86400);
    struct tm tm {};
    gmtime_r(&day, &tm);
    c.year = unsigned(tm.tm_year + 1900);
    c.month = unsigned(tm.tm_mon + 1);
    c.day = unsigned(tm.tm_mday);
    c.weekday = unsigned(tm.tm_wday);
    return c;
}

bool Dos::clock_set_date(unsigned year, unsigned month, unsigned day) {
    static const unsigned days_in[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1980 || year > 2099 || month < 1 || month > 12 || day < 1 || day > days_in[month - 1]) return false;
    const bool leap = year % 4 == 0;  // right for 1980-2099
    if (month == 2 && day == 29 && !leap) return false;
    struct tm tm {};
    tm.tm_year = int(year) - 1900;
    tm.tm_mon = int(month) - 1;
    tm.tm_mday = int(day);
    const uint64_t days = uint64_t((int64_t(timegm(&tm)) - DOS_EPOCH) / 86400);
    clock_set(days * TICKS_PER_DAY + clock_now() % TICKS_PER_DAY);
    clock_tick();
    return true;
}

bool Dos::clock_set_time(unsigned hour, unsigned minute, unsigned second, unsigned hundredth) {
    if (hour > 23 || minute > 59 || second > 59 || hundredth > 99) return false;
    const uint64_t hs = uint64_t(hour) * 360000 + minute * 6000 + second * 100 + hundredth;
    // The first tick at or after the time, so that it reads back as set.
    clock_set(clock_now() / TICKS_PER_DAY * TICKS_PER_DAY + (hs * 1193180 + 6553599) / 6553600);
    clock_tick();
    return true;
}

// ---- INT 10h -----------------------------------------------------------------------

void Dos::video_boot() {
    hw.write16(BDA_SEG, BDA_EQUIPMENT, 0x0021);   // 80x25 colour, one floppy drive
    hw.write8(BDA_SEG, BDA_VIDEO_MODE, 3);
    hw.write16(BDA_SEG, BDA_COLUMNS, 80);
    hw.write16(BDA_SEG, BDA_PAGE_SIZE, 0x1000);
    hw.write16(BDA_SEG, BDA_CURSOR_SHAPE, 0x0607);
    hw.write16(BDA_SEG, BDA_CRTC_PORT, 0x03D4);
    hw.write8(BDA_SEG, BDA_ROWS, 24);
    hw.write16(BDA_SEG, BDA_CHAR_HEIGHT, 16);
}

void Dos::int10() {
    // There is no screen: output is the console stream (0Eh, as INT 29h);
    // the cursor and the mode live in the BIOS data area as a program
    // reads them.  Writing a character at the cursor (09h, 0Ah) and
    // scrolling (06h, 07h) show nothing.
    Regs r = hw.regs();
    auto set_low = [](uint32_t& reg, uint16_t v) { reg = (reg & 0xFFFF0000u) | v; };
    const uint8_t ah = uint8_t(r.eax >> 8), al = uint8_t(r.eax);
    const uint8_t page = uint8_t(r.ebx >> 8) & 7;
    switch (ah) {
    case 0x00:
        hw.write8(BDA_SEG, BDA_VIDEO_MODE, al & 0x7F);
        for (uint16_t p = 0; p < 8; ++p) hw.write16(BDA_SEG, uint16_t(BDA_CURSOR + 2 * p), 0);
        break;
    case 0x01: hw.write16(BDA_SEG, BDA_CURSOR_SHAPE, uint16_t(r.ecx)); break;
    case 0x02: hw.write16(BDA_SEG, uint16_t(BDA_CURSOR + 2 * page), uint16_t(r.edx)); break;
    case 0x03:
        set_low(r.edx, hw.read16(BDA_SEG, uint16_t(BDA_CURSOR + 2 * page)));
        set_low(r.ecx, hw.read16(BDA_SEG, BDA_CURSOR_SHAPE));
        break;
    case 0x05: hw.write8(BDA_SEG, BDA_PAGE, al & 7); break;
    case 0x08: set_low(r.eax, 0x0720); break;  // a blank in grey on black
    case 0x0E: hw.out(std::string(1, char(al))); break;
    case 0x0F:
        set_low(r.eax, uint16_t((hw.read16(BDA_SEG, BDA_COLUMNS) << 8) | hw.read8(BDA_SEG, BDA_VIDEO_MODE)));
        r.ebx = (r.ebx & 0xFFFF00FFu) | (uint32_t(hw.read8(BDA_SEG, BDA_PAGE)) << 8);
        break;
    case 0x11:
        if (al == 0x30) {  // font information: height, rows - 1
            set_low(r.ecx, hw.read16(BDA_SEG, BDA_CHAR_HEIGHT));
            r.edx = (r.edx & 0xFFFFFF00u) | hw.read8(BDA_SEG, BDA_ROWS);
        }
        break;
    case 0x12:
        if (uint8_t(r.ebx) == 0x10) set_low(r.ebx, 0x0003);  // colour, 256 KB
        break;
    case 0x1A:
        if (al == 0x00) { r.eax = (r.eax & 0xFFFFFF00u) | 0x1A; set_low(r.ebx, 0x0008); }  // VGA, colour
        break;
    default: break;
    }
    hw.set_regs(r);
}

// ---- INT 11h, 12h, 15h, 1Ah, 2Fh, 67h --------------------------------------------------

void Dos::bios(RomId id) {
    Regs r = hw.regs();
    auto set_low = [](uint32_t& reg, uint16_t v) { reg = (reg & 0xFFFF0000u) | v; };
    const uint16_t fo = uint16_t(r.sp() + 4);
    uint16_t flags = hw.read16(r.ss, fo);
    auto carry = [&](bool on) { flags = uint16_t(on ? (flags | 1) : (flags & ~1)); };
    const uint8_t ah = uint8_t(r.eax >> 8), al = uint8_t(r.eax);
    switch (id) {
    case ROM_INT11: set_low(r.eax, hw.read16(BDA_SEG, BDA_EQUIPMENT)); break;
    case ROM_INT12: set_low(r.eax, hw.read16(BDA_SEG, BDA_MEMORY_KB)); break;
    case ROM_INT15:
        if (ah == 0x88) {         // extended memory: none beyond the HMA, which is DOS's
            set_low(r.eax, 0);
            carry(false);
        } else if (ah == 0x86) {  // wait CX:DX microseconds: the clock moves on
            const uint64_t us = (uint64_t(uint16_t(r.ecx)) << 16) | uint16_t(r.edx);
            clock_set(clock_now() + us * 1193180 / 65536 / 1000000);
            clock_tick();
            carry(false);
        } else {                  // not supported
            r.eax = (r.eax & 0xFFFF00FFu) | 0x8600;
            carry(true);
        }
        break;
    case ROM_INT1A: {
        const ClockTime t = clock_time();
        switch (ah) {
        case 0x00: {
            clock_tick();
            const uint32_t ticks = hw.read32(BDA_SEG, BDA_TICKS);
            set_low(r.ecx, uint16_t(ticks >> 16));
            set_low(r.edx, uint16_t(ticks));
            r.eax = (r.eax & 0xFFFFFF00u) | hw.read8(BDA_SEG, BDA_MIDNIGHT);
            hw.write8(BDA_SEG, BDA_MIDNIGHT, 0);
            clock_day_seen = clock_now() / TICKS_PER_DAY;
            break;
        }
        case 0x01: {
            const uint32_t ticks = (uint32_t(uint16_t(r.ecx)) << 16) | uint16_t(r.edx);
            clock_set(clock_now() / TICKS_PER_DAY * TICKS_PER_DAY + ticks % TICKS_PER_DAY);
            clock_tick();
            break;
        }
        case 0x02:
            set_low(r.ecx, uint16_t((bcd(t.hour) << 8) | bcd(t.minute)));
            set_low(r.edx, uint16_t(bcd(t.second) << 8));
            carry(false);
            break;
        case 0x03:
            clock_set_time(from_bcd(uint8_t(r.ecx >> 8)), from_bcd(uint8_t(r.ecx)), from_bcd(uint8_t(r.edx >> 8)), 0);
            carry(false);
            break;
        case 0x04:
            set_low(r.ecx, uint16_t((bcd(t.year / 100) << 8) | bcd(t.year % 100)));
            set_low(r.edx, uint16_t((bcd(t.month) << 8) | bcd(t.day)));
            carry(false);
            break;
        case 0x05:
            clock_set_date(from_bcd(uint8_t(r.ecx >> 8)) * 100 + from_bcd(uint8_t(r.ecx)),
                           from_bcd(uint8_t(r.edx >> 8)), from_bcd(uint8_t(r.edx)));
            carry(false);
            break;
        default: break;
        }
        break;
    }
    case ROM_INT2F:
        // No driver answers the multiplex interrupt: every installation
        // check finds AL = 00h, "not installed".  A DPMI host is the one
        // thing a program cannot do without once it asks for it.
        if (uint16_t(r.eax) == 0x1687) throw NotModelled("DPMI is not modelled (INT 2Fh 1687h)");
        break;
    case ROM_INT67:
        if (ah == 0xDE && al == 0x00) throw NotModelled("VCPI is not modelled (INT 67h DE00h)");
        break;
    default: break;
    }
    hw.write16(r.ss, fo, flags);
    hw.set_regs(r);
}

}  // namespace kdos
