// Country-dependent information, as DOS gives it for the United States
// with code page 437: 38h (country information), 65h (the extended
// information and its tables), 66h (the code page), 63h (no lead bytes).
#include <algorithm>
#include <cstring>
#include <vector>

#include "dos.h"

namespace kdos {

namespace {

// Upper case of 80h-FFh in code page 437: accented small letters to their
// capitals (or to the plain capital where 437 has no accented one).
const uint8_t UPPER_437[128] = {
    0x80, 0x9A, 0x45, 0x41, 0x8E, 0x41, 0x8F, 0x80, 0x45, 0x45, 0x45, 0x49, 0x49, 0x49, 0x8E, 0x8F,
    0x90, 0x92, 0x92, 0x4F, 0x99, 0x4F, 0x55, 0x55, 0x59, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
    0x41, 0x49, 0x4F, 0x55, 0xA5, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
    0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF,
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,
    0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};

// Characters a file name may not hold, besides 00h-20h.
const char FILE_NAME_ILLEGAL[] = ".\"/\\[]:|<>+=;,";

constexpr uint16_t COUNTRY_US = 1, CODE_PAGE = 437;

}  // namespace

uint8_t Dos::upper_char(uint8_t ch) const {
    if (ch >= 'a' && ch <= 'z') return uint8_t(ch - 32);
    return ch >= 0x80 ? UPPER_437[ch - 0x80] : ch;
}

void Dos::nls_boot() {
    for (const uint16_t at : {uint16_t(NLS_UPPER_OFF), uint16_t(NLS_FILE_UPPER_OFF)}) {
        hw.write16(DOS_SEG, at, 128);
        for (uint16_t i = 0; i < 128; ++i) hw.write8(DOS_SEG, uint16_t(at + 2 + i), UPPER_437[i]);
    }
    // The file name terminators: the permissible range, the excluded
    // range 00h-20h, then the illegal characters.
    const uint16_t n = uint16_t(std::strlen(FILE_NAME_ILLEGAL));
    const uint8_t head[] = {0x01, 0x00, 0xFF, 0x00, 0x00, 0x20, 0x02, uint8_t(n)};
    hw.write16(DOS_SEG, NLS_TERMINATORS_OFF, uint16_t(sizeof head + n));
    for (uint16_t i = 0; i < sizeof head; ++i) hw.write8(DOS_SEG, uint16_t(NLS_TERMINATORS_OFF + 2 + i), head[i]);
    for (uint16_t i = 0; i < n; ++i)
        hw.write8(DOS_SEG, uint16_t(NLS_TERMINATORS_OFF + 2 + sizeof head + i), uint8_t(FILE_NAME_ILLEGAL[i]));
    // Collating: every character as itself (capitals before small
    // letters), as DOSBox sorts without a COUNTRY= setting.
    hw.write16(DOS_SEG, NLS_COLLATE_OFF, 256);
    for (uint16_t ch = 0; ch < 256; ++ch) hw.write8(DOS_SEG, uint16_t(NLS_COLLATE_OFF + 2 + ch), uint8_t(ch));
    hw.write16(DOS_SEG, NLS_DBCS_OFF, 0);
    hw.write16(DOS_SEG, uint16_t(NLS_DBCS_OFF + 2), 0);
}

Outcome Dos::country(Call& c) {
    Frame& r = c.r;
    auto error = [&](uint16_t code) { c.carry = true; r.ax = code; return Outcome::Done; };
    // The 34 bytes of 38h: date format 0 (month day year), currency "$",
    // thousands ",", decimal ".", date "-", time ":", currency before the
    // amount, 2 decimals, 12-hour clock, the case map routine, list ",".
    auto info = [&]() {
        std::vector<uint8_t> b(34, 0);
        b[2] = '$';
        b[7] = ',';
        b[9] = '.';
        b[11] = '-';
        b[13] = ':';
        b[15] = 0;
        b[16] = 2;
        b[17] = 0;
        const uint16_t map = rom_off(ROM_CASE_MAP);
        b[18] = uint8_t(map); b[19] = uint8_t(map >> 8);
        b[20] = uint8_t(Machine::ROM_SEG); b[21] = uint8_t(Machine::ROM_SEG >> 8);
        b[22] = ',';
        return b;
    };
    switch (r.ah()) {
    case 0x38: {
        const uint16_t asked = r.al() == 0xFF ? r.bx : r.al();
        if (asked != 0 && asked != COUNTRY_US) return error(2);
        if (r.dx == 0xFFFF) return Outcome::Done;  // set the country: it is the United States already
        const std::vector<uint8_t> b = info();
        hw.write((uint32_t(r.ds) << 4) + r.dx, b.data(), b.size());
        r.bx = COUNTRY_US;
        r.set_al(uint8_t(COUNTRY_US));
        return Outcome::Done;
    }
    case 0x63:
        if (r.al() != 0) return error(1);
        r.ds = DOS_SEG;
        r.si = uint16_t(NLS_DBCS_OFF + 2);
        r.set_al(0);
        return Outcome::Done;
    case 0x66:
        if (r.al() == 0x01) { r.bx = CODE_PAGE; r.dx = CODE_PAGE; return Outcome::Done; }
        if (r.al() == 0x02) return r.bx == CODE_PAGE ? Outcome::Done : error(0x25);
        return error(1);
    default: break;
    }
    // 65h.
    const uint8_t f = r.al();
    if (f >= 0x20) {
        switch (f) {
        case 0x20: case 0xA0: r.dx = uint16_t((r.dx & 0xFF00) | upper_char(r.dl())); return Outcome::Done;
        case 0x21: case 0xA1:
            for (uint16_t i = 0; i < r.cx; ++i)
                hw.write8(r.ds, uint16_t(r.dx + i), upper_char(hw.read8(r.ds, uint16_t(r.dx + i))));
            return Outcome::Done;
        case 0x22: case 0xA2:
            for (uint16_t i = 0; hw.read8(r.ds, uint16_t(r.dx + i)); ++i)
                hw.write8(r.ds, uint16_t(r.dx + i), upper_char(hw.read8(r.ds, uint16_t(r.dx + i))));
            return Outcome::Done;
        case 0x23: {
            const uint8_t ch = r.dl();
            r.ax = (ch == 'Y' || ch == 'y') ? 1 : (ch == 'N' || ch == 'n') ? 0 : 2;
            return Outcome::Done;
        }
        default: return error(1);
        }
    }
    const uint16_t asked_cp = r.bx, asked_country = r.dx;
    if ((asked_cp != 0xFFFF && asked_cp != CODE_PAGE) || (asked_country != 0xFFFF && asked_country != COUNTRY_US))
        return error(2);
    if (r.cx < 5) return error(1);
    const uint32_t to = (uint32_t(r.es) << 4) + r.di;
    if (f == 0x01) {
        // ID, size, country, code page, then 38h's information; as much
        // of it as the buffer of CX bytes holds.
        std::vector<uint8_t> b = {1, 38, 0, uint8_t(COUNTRY_US), 0, uint8_t(CODE_PAGE & 0xFF), uint8_t(CODE_PAGE >> 8)};
        const std::vector<uint8_t> i = info();
        b.insert(b.end(), i.begin(), i.end());
        r.cx = uint16_t(std::min<size_t>(r.cx, b.size()));
        hw.write(to, b.data(), r.cx);
        return Outcome::Done;
    }
    uint16_t table = 0;
    switch (f) {
    case 0x02: table = NLS_UPPER_OFF; break;
    case 0x04: table = NLS_FILE_UPPER_OFF; break;
    case 0x05: table = NLS_TERMINATORS_OFF; break;
    case 0x06: table = NLS_COLLATE_OFF; break;
    case 0x07: table = NLS_DBCS_OFF; break;
    default: return error(1);
    }
    const uint8_t b[5] = {f, uint8_t(table), uint8_t(table >> 8), uint8_t(DOS_SEG), uint8_t(DOS_SEG >> 8)};
    hw.write(to, b, 5);
    r.cx = 5;
    return Outcome::Done;
}

}  // namespace kdos
