// DOS memory: the MCB chain in guest memory, allocation under first, best
// and last fit, free-block merging, the largest-block report, UMB linking.
//
// Area bits of the strategy (80h high first, 40h high only) pick the order
// in which conventional and upper memory are searched; the fit applies
// within each area.  With 00h and UMBs linked the whole chain is one area.
#include <sstream>

#include "dos.h"

namespace kdos {

namespace {

constexpr uint16_t ERR_MCB_DESTROYED = 7, ERR_NO_MEMORY = 8, ERR_BAD_BLOCK = 9;

}  // namespace

bool Dos::mcb_ok(uint16_t seg) const {
    const uint8_t t = rd8(seg, 0);
    return t == 'M' || t == 'Z';
}

void Dos::make_mcb(uint16_t seg, char type, uint16_t owner, uint16_t size) {
    wr8(seg, 0, uint8_t(type));
    wr16(seg, 1, owner);
    wr16(seg, 3, size);
    for (int i = 5; i < 16; ++i) wr8(seg, uint16_t(i), 0);
}

// The chain as DOS walks it; `all` also passes into unlinked upper memory.
static std::vector<uint16_t> walk(const Dos& d, bool all, std::string* err) {
    std::vector<uint16_t> v;
    uint32_t seg = FIRST_MCB_SEG;
    const uint16_t top = d.m.memory_top();
    for (int n = 0; n < 20000; ++n) {
        if (seg > 0xFFFF || !d.mcb_ok(uint16_t(seg))) {
            if (err) {
                std::ostringstream o;
                o << "MCB chain broken: no 'M'/'Z' signature at segment " << std::hex << std::uppercase << seg;
                if (!v.empty()) o << " (reached from the MCB at " << v.back() << ")";
                *err = o.str();
            }
            return v;
        }
        v.push_back(uint16_t(seg));
        const uint32_t next = seg + d.rd16(uint16_t(seg), 3) + 1;
        if (d.rd8(uint16_t(seg), 0) == 'Z') {
            if (all && !d.umb_linked && !d.m.config().umbs.empty() && next == uint32_t(top - 1)) {
                seg = next;
                continue;
            }
            return v;
        }
        seg = next;
    }
    if (err) *err = "MCB chain broken: it does not end";
    return v;
}

uint16_t Dos::last_conventional_mcb() const {
    const uint16_t top = m.memory_top();
    for (uint16_t s : walk(*this, true, nullptr))
        if (uint32_t(s) + rd16(s, 3) + 1 == uint32_t(top - 1)) return s;
    return 0;
}

void Dos::set_umb_link(bool on) {
    const uint16_t s = last_conventional_mcb();
    if (s) wr8(s, 0, on ? 'M' : 'Z');
    umb_linked = on;
}

void Dos::merge_free(uint16_t mcb) {
    // Absorb the free blocks that follow a free block.
    while (rd16(mcb, 1) == 0 && rd8(mcb, 0) == 'M') {
        const uint16_t next = uint16_t(mcb + rd16(mcb, 3) + 1);
        if (!mcb_ok(next) || rd16(next, 1) != 0) break;
        wr8(mcb, 0, rd8(next, 0));
        wr16(mcb, 3, uint16_t(rd16(mcb, 3) + rd16(next, 3) + 1));
    }
}

uint32_t Dos::alloc(uint16_t paras, uint16_t owner, uint16_t* largest, uint8_t strat) {
    std::string err;
    const std::vector<uint16_t> chain = walk(*this, false, &err);
    if (!err.empty()) return 0x10000 | ERR_MCB_DESTROYED;
    const uint16_t top = m.memory_top();
    std::vector<uint16_t> low, high;
    for (uint16_t s : chain) {
        if (rd16(s, 1) != 0) continue;
        merge_free(s);
        (s >= top ? high : low).push_back(s);
    }
    // After merging, blocks absorbed into an earlier one are no longer MCBs
    // of the chain: keep only those still reached by the walk.
    const std::vector<uint16_t> live = walk(*this, false, nullptr);
    auto alive = [&](uint16_t s) {
        for (uint16_t x : live) if (x == s) return rd16(s, 1) == 0;
        return false;
    };
    std::vector<std::vector<uint16_t>> areas;
    const uint8_t area = strat & 0xC0, fit = strat & 0x03;
    std::vector<uint16_t> all_blocks = low;
    all_blocks.insert(all_blocks.end(), high.begin(), high.end());
    if (area == 0x40) areas = {high};
    else if (area == 0x80) areas = {high, low};
    else areas = {all_blocks};

    uint16_t big = 0;
    for (const auto& a : areas) {
        uint16_t pick = 0;
        for (uint16_t s : a) {
            if (!alive(s)) continue;
            const uint16_t size = rd16(s, 3);
            if (size > big) big = size;
            if (size < paras) continue;
            if (fit == 0 && pick == 0) pick = s;
            else if (fit == 1 && (pick == 0 || size < rd16(pick, 3))) pick = s;
            else if (fit == 2) pick = s;  // the highest that fits
        }
        if (!pick) continue;
        const uint16_t size = rd16(pick, 3);
        const char type = char(rd8(pick, 0));
        if (size == paras) {
            wr16(pick, 1, owner);
            return uint16_t(pick + 1);
        }
        if (fit == 2) {
            // Last fit takes the top of the block.
            const uint16_t nm = uint16_t(pick + size - paras);
            make_mcb(nm, type, owner, paras);
            wr8(pick, 0, 'M');
            wr16(pick, 3, uint16_t(size - paras - 1));
            return uint16_t(nm + 1);
        }
        const uint16_t rest = uint16_t(pick + paras + 1);
        make_mcb(rest, type, 0, uint16_t(size - paras - 1));
        wr8(pick, 0, 'M');
        wr16(pick, 1, owner);
        wr16(pick, 3, paras);
        return uint16_t(pick + 1);
    }
    if (largest) *largest = big;
    return 0x10000 | ERR_NO_MEMORY;
}

uint16_t Dos::free_block(uint16_t seg) {
    const uint16_t mcb = uint16_t(seg - 1);
    if (!mcb_ok(mcb)) return ERR_BAD_BLOCK;
    wr16(mcb, 1, 0);
    return 0;
}

uint16_t Dos::resize(uint16_t seg, uint16_t paras, uint16_t* largest) {
    const uint16_t mcb = uint16_t(seg - 1);
    if (!mcb_ok(mcb)) return ERR_BAD_BLOCK;
    uint16_t size = rd16(mcb, 3);
    if (paras > size) {
        // Room in the free blocks that follow.
        uint32_t avail = size;
        uint16_t s = mcb;
        while (rd8(s, 0) == 'M') {
            const uint16_t next = uint16_t(s + rd16(s, 3) + 1);
            if (!mcb_ok(next)) return ERR_MCB_DESTROYED;
            if (rd16(next, 1) != 0) break;
            avail += rd16(next, 3) + 1u;
            s = next;
        }
        if (avail < paras) {
            if (largest) *largest = uint16_t(avail > 0xFFFF ? 0xFFFF : avail);
            return ERR_NO_MEMORY;
        }
        wr8(mcb, 0, rd8(s, 0));
        wr16(mcb, 3, uint16_t(avail));
        size = uint16_t(avail);
    }
    if (paras < size) {
        const uint16_t rest = uint16_t(seg + paras);
        make_mcb(rest, char(rd8(mcb, 0)), 0, uint16_t(size - paras - 1));
        wr8(mcb, 0, 'M');
        wr16(mcb, 3, paras);
        merge_free(rest);
    }
    return 0;
}

void Dos::free_owned_by(uint16_t psp) {
    for (uint16_t s : walk(*this, true, nullptr))
        if (rd16(s, 1) == psp) wr16(s, 1, 0);
}

// ---- Machine's view ----------------------------------------------------------------

uint16_t Machine::memory_top() const { return uint16_t(cfg_.conventional_kb * 64); }
uint16_t Machine::first_mcb() const { return read16(DOS_SEG, LOL_OFF - 2); }
uint16_t Machine::current_psp() const { return dos_->current_psp; }
void Machine::set_current_psp(uint16_t psp) { dos_->current_psp = psp; }
uint8_t Machine::strategy() const { return dos_->strategy; }
void Machine::set_strategy(uint8_t s) { dos_->strategy = s; }
Far Machine::list_of_lists() const { return Far{DOS_SEG, LOL_OFF}; }

std::vector<Mcb> Machine::mcbs() const {
    std::string err;
    const std::vector<uint16_t> chain = walk(*dos_, false, &err);
    if (err.empty()) {
        // The chain must end where memory ends.
        const uint16_t last = chain.back();
        const uint32_t end = uint32_t(last) + read16(last, 3) + 1;
        uint32_t want = memory_top();
        if (!cfg_.umbs.empty()) {
            const UmbRegion& u = cfg_.umbs.back();
            want = dos_->umb_linked ? uint32_t(u.seg) + u.paras : uint32_t(memory_top()) - 1;
        }
        if (end != want) {
            char b[120];
            std::snprintf(b, sizeof b, "MCB chain broken: the last block ends at %04X, memory at %04X",
                          unsigned(end), unsigned(want));
            err = b;
        }
    }
    if (!err.empty()) throw MachineError(err + "\n" + mcb_dump());
    std::vector<Mcb> v;
    for (uint16_t s : chain) {
        Mcb b;
        b.seg = s;
        b.type = char(read8(s, 0));
        b.owner = read16(s, 1);
        b.size = read16(s, 3);
        for (int i = 0; i < 8; ++i) {
            const char c = char(read8(s, uint16_t(8 + i)));
            if (!c) break;
            b.name += c;
        }
        v.push_back(b);
    }
    return v;
}

std::string Machine::mcb_dump() const {
    std::ostringstream o;
    uint32_t seg = first_mcb();
    for (int n = 0; n < 64 && seg <= 0xFFFF; ++n) {
        char b[128];
        const uint8_t t = read8(uint16_t(seg), 0);
        std::string name;
        for (int i = 0; i < 8; ++i) {
            const char c = char(read8(uint16_t(seg), uint16_t(8 + i)));
            name += (c >= 32 && c < 127) ? c : '.';
        }
        std::snprintf(b, sizeof b, "  MCB %04X  type %02X '%c'  owner %04X  size %04X  name %s\n",
                      unsigned(seg), t, (t >= 32 && t < 127) ? t : '?', read16(uint16_t(seg), 1),
                      read16(uint16_t(seg), 3), name.c_str());
        o << b;
        if (t != 'M' && t != 'Z') { o << "  (not an MCB: the chain stops here)\n"; break; }
        if (t == 'Z') break;
        seg += read16(uint16_t(seg), 3) + 1u;
    }
    return o.str();
}

uint32_t Machine::dos_alloc(uint16_t paras, uint16_t* largest) {
    return dos_->alloc(paras, dos_->current_psp, largest, dos_->strategy);
}
uint32_t Machine::dos_free(uint16_t seg) {
    const uint16_t e = dos_->free_block(seg);
    return e ? 0x10000u | e : 0;
}
uint32_t Machine::dos_resize(uint16_t seg, uint16_t paras, uint16_t* largest) {
    const uint16_t e = dos_->resize(seg, paras, largest);
    return e ? 0x10000u | e : 0;
}

}  // namespace kdos
