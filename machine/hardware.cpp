// Guest memory built on Hardware's reads and writes, and the MCB chain's
// walk (hardware.h).
#include "hardware.h"

#include <cstdio>

namespace kdos {

std::vector<uint8_t> Hardware::read(uint32_t linear, size_t n) const {
    std::vector<uint8_t> v(n);
    read(linear, v.data(), n);
    return v;
}

uint8_t Hardware::read8(uint16_t seg, uint16_t off) const {
    uint8_t v = 0;
    read((uint32_t(seg) << 4) + off, &v, 1);
    return v;
}
uint16_t Hardware::read16(uint16_t seg, uint16_t off) const {
    return uint16_t(read8(seg, off) | (read8(seg, uint16_t(off + 1)) << 8));
}
uint32_t Hardware::read32(uint16_t seg, uint16_t off) const {
    return read16(seg, off) | (uint32_t(read16(seg, uint16_t(off + 2))) << 16);
}
void Hardware::write8(uint16_t seg, uint16_t off, uint8_t v) { write((uint32_t(seg) << 4) + off, &v, 1); }
void Hardware::write16(uint16_t seg, uint16_t off, uint16_t v) {
    write8(seg, off, uint8_t(v));
    write8(seg, uint16_t(off + 1), uint8_t(v >> 8));
}
void Hardware::write32(uint16_t seg, uint16_t off, uint32_t v) {
    write16(seg, off, uint16_t(v));
    write16(seg, uint16_t(off + 2), uint16_t(v >> 16));
}

std::string Hardware::read_string(uint16_t seg, uint16_t off, size_t max) const {
    std::string s;
    for (size_t i = 0; i < max; ++i) {
        const char c = char(read8(seg, uint16_t(off + i)));
        if (!c) break;
        s += c;
    }
    return s;
}

Far Hardware::vector(uint8_t n) const { return Far{read16(0, uint16_t(n * 4 + 2)), read16(0, uint16_t(n * 4))}; }
void Hardware::set_vector(uint8_t n, Far f) {
    write16(0, uint16_t(n * 4), f.off);
    write16(0, uint16_t(n * 4 + 2), f.seg);
}

// ---- the MCB chain ---------------------------------------------------------------

McbChain::McbChain(const Hardware& hw, uint16_t first, uint16_t resume) : hw_(hw), at_(END), resume_(resume) {
    arrive(first, END);
}

McbChain McbChain::after(const Hardware& hw, uint16_t mcb) {
    McbChain c(hw, mcb);
    if (!c.broken()) c.step();
    return c;
}

bool McbChain::is_mcb(const Hardware& hw, uint16_t seg) {
    const uint8_t t = hw.get(seg, FIELD(::Mcb, type));
    return t == MCB_NOT_LAST || t == MCB_LAST;
}

bool McbChain::intact() {
    while (at_ != END) step();
    return !broken();
}

void McbChain::arrive(uint32_t seg, uint32_t from) {
    if (seg <= 0xFFFF && is_mcb(hw_, uint16_t(seg))) {
        at_ = seg;
        return;
    }
    char b[120];
    if (from == END)
        std::snprintf(b, sizeof b, "MCB chain broken: no 'M'/'Z' signature at segment %X", unsigned(seg));
    else
        std::snprintf(b, sizeof b, "MCB chain broken: no 'M'/'Z' signature at segment %X (reached from the MCB at %X)",
                      unsigned(seg), unsigned(from));
    error_ = b;
    broken_at_ = seg;
    at_ = END;
}

void McbChain::step() {
    const uint16_t here = uint16_t(at_);
    const uint32_t next = uint32_t(here) + hw_.get(here, FIELD(::Mcb, size)) + 1;
    if (hw_.get(here, FIELD(::Mcb, type)) == MCB_LAST && !(resume_ && next == resume_)) {
        at_ = END;
        return;
    }
    arrive(next, here);
}

}  // namespace kdos
