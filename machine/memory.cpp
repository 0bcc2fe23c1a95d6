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

// The MCB's fields.  (::Mcb is the layout; kdos::Mcb a block as mcbs() lists it.)
constexpr Field<uint8_t> TYPE = FIELD(::Mcb, type);
constexpr Field<uint16_t> OWNER = FIELD(::Mcb, owner);
constexpr Field<uint16_t> SIZE = FIELD(::Mcb, size);

}  // namespace

uint16_t Dos::first_mcb() const {
    const Far at = first_mcb_word();
    return hw.read16(at.seg, at.off);
}

McbChain Dos::chain() const { return McbChain(hw, first_mcb()); }

McbChain Dos::every_mcb() const {
    // Unlinked upper memory starts at the MCB at the memory top - 1, just
    // past the 'Z' of conventional memory.
    const bool unlinked_umbs = !umb_linked && !cfg.umbs.empty();
    return McbChain(hw, first_mcb(), unlinked_umbs ? uint16_t(memory_top() - 1) : 0);
}

void Dos::make_mcb(uint16_t seg, char type, uint16_t owner, uint16_t size) {
    hw.set(seg, TYPE, type);
    hw.set(seg, OWNER, owner);
    hw.set(seg, SIZE, size);
    for (uint16_t i = offsetof(::Mcb, reserved05); i < sizeof(::Mcb); ++i) hw.write8(seg, i, 0);
}

uint16_t Dos::last_conventional_mcb() const {
    const uint16_t top = memory_top();
    for (uint16_t s : every_mcb())
        if (uint32_t(s) + hw.get(s, SIZE) + 1 == uint32_t(top - 1)) return s;
    return 0;
}

void Dos::set_umb_link(bool on) {
    const uint16_t s = last_conventional_mcb();
    if (s) hw.set(s, TYPE, on ? MCB_NOT_LAST : MCB_LAST);
    umb_linked = on;
}

void Dos::merge_free(uint16_t mcb) {
    // Absorb the free blocks that follow a free block.
    if (hw.get(mcb, OWNER) != MCB_OWNER_FREE) return;
    for (uint16_t next : McbChain::after(hw, mcb)) {
        if (hw.get(next, OWNER) != MCB_OWNER_FREE) break;
        hw.set(mcb, TYPE, hw.get(next, TYPE));
        hw.set(mcb, SIZE, hw.get(mcb, SIZE) + hw.get(next, SIZE) + 1);
    }
}

uint32_t Dos::alloc(uint16_t paras, uint16_t owner, uint16_t* largest, uint8_t strat) {
    if (!chain().intact()) return 0x10000 | ERR_MCB_DESTROYED;
    // The free blocks, each joined with the free blocks after it on the way
    // (the walk then steps over the blocks it absorbed).
    const uint16_t top = memory_top();
    std::vector<uint16_t> low, high;
    for (uint16_t s : chain()) {
        if (hw.get(s, OWNER) != MCB_OWNER_FREE) continue;
        merge_free(s);
        (s >= top ? high : low).push_back(s);
    }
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
            const uint16_t size = hw.get(s, SIZE);
            if (size > big) big = size;
            if (size < paras) continue;
            if (fit == 0 && pick == 0) pick = s;
            else if (fit == 1 && (pick == 0 || size < hw.get(pick, SIZE))) pick = s;
            else if (fit == 2) pick = s;  // the highest that fits
        }
        if (!pick) continue;
        const uint16_t size = hw.get(pick, SIZE);
        const char type = char(hw.get(pick, TYPE));
        if (size == paras) {
            hw.set(pick, OWNER, owner);
            return uint16_t(pick + 1);
        }
        if (fit == 2) {
            // Last fit takes the top of the block.
            const uint16_t nm = uint16_t(pick + size - paras);
            make_mcb(nm, type, owner, paras);
            hw.set(pick, TYPE, MCB_NOT_LAST);
            hw.set(pick, SIZE, size - paras - 1);
            return uint16_t(nm + 1);
        }
        const uint16_t rest = uint16_t(pick + paras + 1);
        make_mcb(rest, type, MCB_OWNER_FREE, uint16_t(size - paras - 1));
        hw.set(pick, TYPE, MCB_NOT_LAST);
        hw.set(pick, OWNER, owner);
        hw.set(pick, SIZE, paras);
        return uint16_t(pick + 1);
    }
    if (largest) *largest = big;
    return 0x10000 | ERR_NO_MEMORY;
}

uint16_t Dos::free_block(uint16_t seg) {
    const uint16_t mcb = uint16_t(seg - 1);
    if (!McbChain::is_mcb(hw, mcb)) return ERR_BAD_BLOCK;
    hw.set(mcb, OWNER, MCB_OWNER_FREE);
    return 0;
}

uint16_t Dos::resize(uint16_t seg, uint16_t paras, uint16_t* largest) {
    const uint16_t mcb = uint16_t(seg - 1);
    if (!McbChain::is_mcb(hw, mcb)) return ERR_BAD_BLOCK;
    uint16_t size = hw.get(mcb, SIZE);
    if (paras > size) {
        // Room in the free blocks that follow.
        uint32_t avail = size;
        uint16_t last = mcb;
        McbChain after = McbChain::after(hw, mcb);
        for (uint16_t next : after) {
            if (hw.get(next, OWNER) != MCB_OWNER_FREE) break;
            avail += hw.get(next, SIZE) + 1u;
            last = next;
        }
        if (after.broken()) return ERR_MCB_DESTROYED;
        if (avail < paras) {
            if (largest) *largest = uint16_t(avail > 0xFFFF ? 0xFFFF : avail);
            return ERR_NO_MEMORY;
        }
        hw.set(mcb, TYPE, hw.get(last, TYPE));
        hw.set(mcb, SIZE, avail);
        size = uint16_t(avail);
    }
    if (paras < size) {
        const uint16_t rest = uint16_t(seg + paras);
        make_mcb(rest, char(hw.get(mcb, TYPE)), MCB_OWNER_FREE, uint16_t(size - paras - 1));
        hw.set(mcb, TYPE, MCB_NOT_LAST);
        hw.set(mcb, SIZE, paras);
        merge_free(rest);
    }
    return 0;
}

void Dos::free_owned_by(uint16_t psp) {
    for (uint16_t s : every_mcb())
        if (hw.get(s, OWNER) == psp) hw.set(s, OWNER, MCB_OWNER_FREE);
}

// ---- Machine's view ----------------------------------------------------------------

uint16_t Machine::memory_top() const { return dos_->memory_top(); }
uint16_t Machine::first_mcb() const { return dos_->first_mcb(); }
McbChain Machine::mcb_chain() const { return dos_->chain(); }
McbChain Machine::every_mcb() const { return dos_->every_mcb(); }
uint16_t Machine::current_psp() const { return dos_->current_psp; }
void Machine::set_current_psp(uint16_t psp) { dos_->current_psp = psp; }
uint16_t Machine::shell_psp() const { return dos_->shell_psp; }
Far Machine::dta() const { return dos_->dta; }
Far Machine::last_exec() const { return dos_->last_exec; }
uint8_t Machine::strategy() const { return dos_->strategy; }
void Machine::set_strategy(uint8_t s) { dos_->strategy = s; }
Far Machine::list_of_lists() const { return dos_->list_of_lists(); }

Mcb Machine::mcb_at(uint16_t s) const {
    Mcb b;
    b.seg = s;
    b.type = char(get(s, TYPE));
    b.owner = get(s, OWNER);
    b.size = get(s, SIZE);
    for (int i = 0; i < 8; ++i) {
        const char c = get(s, FIELD(::Mcb, name)[i]);
        if (!c) break;
        b.name += c;
    }
    return b;
}

std::vector<Mcb> Machine::all_mcbs() const {
    McbChain chain = every_mcb();
    std::vector<Mcb> v;
    for (uint16_t s : chain) v.push_back(mcb_at(s));
    if (!chain.error().empty()) throw MachineError(chain.error() + "\n" + mcb_dump());
    return v;
}

std::vector<Mcb> Machine::mcbs() const {
    McbChain chain = mcb_chain();
    std::vector<Mcb> v;
    for (uint16_t s : chain) v.push_back(mcb_at(s));
    std::string err = chain.error();
    if (!chain.broken()) {
        // The chain must end where memory ends.
        const uint32_t end = uint32_t(v.back().seg) + v.back().size + 1;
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
    return v;
}

std::string Machine::mcb_dump() const {
    std::ostringstream o;
    auto line = [&](uint16_t seg) {
        char b[128];
        const uint8_t t = get(seg, TYPE);
        std::string name;
        for (int i = 0; i < 8; ++i) {
            const char c = get(seg, FIELD(::Mcb, name)[i]);
            name += (c >= 32 && c < 127) ? c : '.';
        }
        std::snprintf(b, sizeof b, "  MCB %04X  type %02X '%c'  owner %04X  size %04X  name %s\n",
                      unsigned(seg), t, (t >= 32 && t < 127) ? t : '?', get(seg, OWNER), get(seg, SIZE),
                      name.c_str());
        o << b;
    };
    // No more than a screenful: a chain of many small blocks stays readable.
    McbChain chain = mcb_chain();
    int n = 0;
    for (uint16_t seg : chain) {
        if (++n > 64) return o.str() + "  ...\n";
        line(seg);
    }
    if (chain.broken() && chain.broken_at() <= 0xFFFF) {
        line(uint16_t(chain.broken_at()));
        o << "  (not an MCB: the chain stops here)\n";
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
