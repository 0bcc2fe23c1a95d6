// The write guard (guard.h).
#include "guard.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "machine.h"

namespace kdos {

namespace {

std::string hex(unsigned v, int digits) {
    char b[16];
    std::snprintf(b, sizeof b, "%0*X", digits, v);
    return b;
}

bool in(uint32_t a, uint32_t from, uint32_t to) { return a >= from && a < to; }

// Bytes of a PSP from one field to another, both included.
struct Fields {
    uint32_t from, to;  // offsets, `to` past the last byte
};
#define PSP_FIELDS(first, last) Fields{offsetof(Psp, first), offsetof(Psp, last) + sizeof(Psp::last)}

// An offset within a PSP among the fields a run may change there.
template <size_t N>
bool among(uint32_t o, const Fields (&ranges)[N]) {
    for (const Fields& r : ranges)
        if (o >= r.from && o < r.to) return true;
    return false;
}

// The fields of a PSP that a run may change there: in the utility's own
// PSP, in the child's and in the fake stub's.
constexpr Fields OWN_PSP_FIELDS[] = {
    PSP_FIELDS(memoryTop, memoryTop), PSP_FIELDS(terminate, parent),
    PSP_FIELDS(environment, savedStack),
    PSP_FIELDS(handleTable.segment, handleTable.segment), PSP_FIELDS(tailMax, tail)};
constexpr Fields CHILD_PSP_FIELDS[] = {
    PSP_FIELDS(memoryTop, memoryTop), PSP_FIELDS(terminate, parent), PSP_FIELDS(savedStack, savedStack),
    PSP_FIELDS(previousPsp, previousPsp), PSP_FIELDS(fcb1, fcb2)};
constexpr Fields FAKE_STUB_FIELDS[] = {
    PSP_FIELDS(memoryTop, memoryTop), PSP_FIELDS(parent, parent), PSP_FIELDS(fcb1, reserved7C)};

}  // namespace

WriteGuard::WriteGuard(Machine& m, const ElfSymbols& syms, const std::vector<uint8_t>& image_start)
    : m_(m), syms_(syms), start_(image_start) {
    if (const ElfSymbol* s = syms.find("ExecBlock")) exec_block_ = s->value;
    if (const ElfSymbol* s = syms.find("__image_end")) code_end_ = s->value;
    const Known* k = built_image();
    if (k && &syms == &k->syms) {
        check_off_ = k->check_off;
        check_ = k->check;
    }
    uc_hook h = 0;
    uc_hook_add(m_.engine(), &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&WriteGuard::on_write), this, 1, 0);
    hook_ = h;
    uc_hook_add(m_.engine(), &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&WriteGuard::on_dos), this,
                uint64_t(0xF000) << 4, (uint64_t(0xF000) << 4) + 0xFFFF);
    dos_hook_ = h;
    // Code translated before the hook existed would store unchecked.
    uc_ctl_remove_cache(m_.engine(), 0, 0x110000);
}

WriteGuard::~WriteGuard() {
    if (hook_) uc_hook_del(m_.engine(), uc_hook(hook_));
    if (dos_hook_) uc_hook_del(m_.engine(), uc_hook(dos_hook_));
}

bool WriteGuard::is_kestrane(const ElfSymbols& syms) {
    return syms.has("MainSequence") && syms.has("ExecBlock");
}

const WriteGuard::Known* WriteGuard::built_image() {
#if defined(KDOS_GUARD_COM) && defined(KDOS_GUARD_ELF)
    static const std::unique_ptr<Known> known = []() -> std::unique_ptr<Known> {
        std::ifstream in(KDOS_GUARD_COM, std::ios::binary);
        if (!in) return nullptr;
        const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t header = image_offset(file);
        if (file.size() < header + 16) return nullptr;
        auto k = std::make_unique<Known>();
        try {
            k->syms = ElfSymbols(KDOS_GUARD_ELF);
        } catch (const std::exception&) {
            return nullptr;
        }
        k->start.assign(file.begin() + long(header), file.begin() + long(header) + 16);
        if (const ElfSymbol* s = k->syms.find("StartUp")) {
            const size_t at = header + s->value - 0x100;
            if (s->value >= 0x100 && at + 16 <= file.size()) {
                k->check_off = s->value;
                k->check.assign(file.begin() + long(at), file.begin() + long(at) + 16);
            }
        }
        return k;
    }();
    return known.get();
#else
    return nullptr;
#endif
}

bool WriteGuard::utility_code(uint16_t cs) const {
    if (cs >= 0xF000) return false;  // ROM: DOS and the BIOS
    // The first bytes at CS:0100h, but for OptionFlags at 0103h, which the
    // run changes.
    uint8_t here[16];
    const size_t n = std::min(start_.size(), sizeof here);
    if (n < 4 || uc_mem_read(m_.engine(), (uint32_t(cs) << 4) + 0x100, here, n) != UC_ERR_OK) return false;
    return std::memcmp(here, start_.data(), 3) == 0 && std::memcmp(here + 4, start_.data() + 4, n - 4) == 0;
}

WriteGuard::Process WriteGuard::process(uint16_t u) const {
    Process p;
    p.psp = u;
    p.psp_at = uint32_t(u) << 4;
    p.parent = m_.get(u, FIELD(Psp, parent));
    const Far jft = m_.get(u, FIELD(Psp, handleTable));
    p.jft_from = jft.linear();
    p.jft_to = p.jft_from + m_.get(u, FIELD(Psp, handleCount));
    p.mcb = uint16_t(u - 1);
    p.block_end = p.psp_at + (uint32_t(m_.get(p.mcb, FIELD(::Mcb, size))) << 4);
    return p;
}

bool WriteGuard::utility_owner(const Process& p, uint16_t owner) const {
    return owner == p.psp || utility_code(owner);
}

WriteGuard::Why WriteGuard::fixed_place(uint32_t a) const {
    // Vectors 21h, 23h, 24h and the List of Lists' block-device and
    // LASTDRIVE bytes.
    if (in(a, 0x21 * 4, 0x22 * 4) || in(a, 0x23 * 4, 0x25 * 4)) return Why::Vector;
    for (const auto& r : extra_)
        if (in(a, r.first, r.second)) return Why::TestMemory;
    const uint32_t lol = m_.list_of_lists().linear();
    if (in(a, lol + offsetof(ListOfLists, blockDevices), lol + offsetof(ListOfLists, lastDrive) + 1))
        return Why::ListOfLists;
    return Why::Refused;
}

WriteGuard::Why WriteGuard::own_psp(const Process& p, uint32_t a) const {
    // Only the fields it keeps, and its job file table; nothing else of
    // the PSP, although it lies in the utility's own block.
    if (among(a - p.psp_at, OWN_PSP_FIELDS)) return Why::OwnPsp;
    if (in(a, p.jft_from, p.jft_to)) return Why::OwnJft;
    return Why::Refused;
}

WriteGuard::Why WriteGuard::own_block(const Process& p, uint32_t a) const {
    if (utility_owner(p, m_.get(p.mcb, FIELD(::Mcb, owner))) && in(a, p.psp_at, p.block_end)) {
        span_ = {p.psp_at + sizeof(Psp), p.block_end};
        return Why::OwnBlock;
    }
    if (in(a, p.jft_from, p.jft_to)) return Why::OwnJft;
    return Why::Refused;
}

WriteGuard::Why WriteGuard::mcb_field(const Process& p, const Block& b, uint32_t a) const {
    const uint32_t h = uint32_t(b.mcb) << 4;
    if (in(a, h + offsetof(::Mcb, owner), h + offsetof(::Mcb, size) + 2)) return Why::McbOwnerOrSize;
    if (in(a, h + offsetof(::Mcb, name), h + sizeof(::Mcb)) && b.self_owned && b.size == 0x10)
        return Why::FakeStubMcbName;
    // The child's block grows over ours at the hand-over: its MCB's type
    // with its size.
    if (a == h + offsetof(::Mcb, type) && b.child) return Why::ChildMcbType;
    // A block of ours grows over our other blocks at the hand-over: the
    // free block below them, made ours, so that the terminate frees it
    // whole.
    if (a == h + offsetof(::Mcb, type) && b.owner == p.psp) return Why::OwnMcbType;
    // DOS 4 and later name the child's block after its file: written while
    // the child still names us as its parent, before the swap.
    if (in(a, h + offsetof(::Mcb, name), h + sizeof(::Mcb)) && b.child &&
        m_.get(uint16_t(b.mcb + 1), FIELD(Psp, parent)) == p.psp)
        return Why::ChildMcbName;
    return Why::Refused;
}

WriteGuard::Why WriteGuard::in_block(const Process& p, const Block& b, uint32_t a) const {
    if (utility_owner(p, b.owner)) {
        span_ = {b.from, b.to};
        return Why::UtilityBlock;
    }
    if (!b.self_owned || b.mcb + 1 == p.psp) return Why::Refused;
    const uint32_t o = a - b.from;
    if (b.child && among(o, CHILD_PSP_FIELDS)) return Why::ChildPsp;
    const uint16_t its_parent = m_.get(uint16_t(b.mcb + 1), FIELD(Psp, parent));
    if (b.size == 0x10 && (its_parent == p.psp || its_parent == b.mcb + 1) && among(o, FAKE_STUB_FIELDS))
        return Why::FakeStub;
    if (b.child) return start_frame(p, b, a);
    return Why::Refused;
}

WriteGuard::Why WriteGuard::start_frame(const Process& p, const Block& b, uint32_t a) const {
    // The start frame: 24 bytes below the child's stack top, the end of its
    // block or the end of its stack segment; for a .COM two bytes lower,
    // over a zero word.  Once the child's block has taken ours in, the
    // frame may also end where the child's block ended before: at our MCB.
    if (!exec_block_) return Why::Refused;
    const Far exec_block{p.psp, uint16_t(exec_block_)};
    const uint16_t sp = m_.get(exec_block, FIELD(ExecParamBlock, initialSp));
    const uint16_t ss = m_.get(exec_block, FIELD(ExecParamBlock, initialSs));
    const uint32_t base = uint32_t(ss) << 4;
    const uint32_t ours = uint32_t(p.mcb) << 4;
    const bool took_ours = ours >= b.from && ours < b.to;
    const uint32_t tops[7] = {uint16_t(sp + 2) ? base + uint16_t(sp + 2) : 0, b.to, b.to - 2,
                              base + 0x10000, base + 0xFFFE,
                              took_ours ? ours : 0, took_ours ? ours - 2 : 0};
    for (uint32_t t : tops)
        if (t && in(a, t - 24, t)) return Why::StartFrame;
    return Why::Refused;
}

WriteGuard::Why WriteGuard::chain(const Process& p, uint32_t a) const {
    // Upper memory that is not linked in included: the copy may wait there.
    for (uint16_t seg : m_.every_mcb()) {
        Block b;
        b.mcb = seg;
        b.owner = m_.get(seg, FIELD(::Mcb, owner));
        b.size = m_.get(seg, FIELD(::Mcb, size));
        const uint16_t block = uint16_t(seg + 1);
        b.from = uint32_t(block) << 4;
        b.to = b.from + (uint32_t(b.size) << 4);
        b.self_owned = b.owner == block;
        // A PSP owning its block whose parent is U, or which U names as its
        // parent after the swap.
        b.child = b.self_owned && block != p.psp &&
                  (m_.get(block, FIELD(Psp, parent)) == p.psp || p.parent == block);
        if (const Why why = mcb_field(p, b, a); why != Why::Refused) return why;
        // The first block that holds the address decides.
        if (in(a, b.from, b.to)) return in_block(p, b, a);
    }
    return Why::Refused;
}

WriteGuard::Why WriteGuard::allowed(uint16_t u, uint32_t a) const {
    if (const Why why = fixed_place(a); why != Why::Refused) return why;
    const Process p = process(u);
    // The utility's own PSP decides for itself (its block would allow all
    // of it).
    if (in(a, p.psp_at, p.psp_at + sizeof(Psp))) return own_psp(p, a);
    if (const Why why = own_block(p, a); why != Why::Refused) return why;
    return chain(p, a);
}

std::string WriteGuard::describe(uint32_t a) const {
    // The block (or MCB) the address lies in, for the message.
    for (uint16_t seg : m_.every_mcb()) {
        const uint16_t size = m_.get(seg, FIELD(::Mcb, size)), owner = m_.get(seg, FIELD(::Mcb, owner));
        const uint32_t h = uint32_t(seg) << 4;
        if (in(a, h, h + ((1u + size) << 4)))
            return (a < h + 16 ? "the MCB at " : "the block of MCB ") + hex(seg, 4) + " (owner " +
                   hex(owner, 4) + ", size " + hex(size, 4) + ")";
    }
    if (a < 0x400) return "the interrupt vector table";
    if (a < 0x500) return "the BIOS data area";
    return "memory outside the chain";
}

void WriteGuard::on_dos(uc_struct*, uint64_t, uint32_t, void* user) {
    static_cast<WriteGuard*>(user)->span_ = {0, 0};
}

void WriteGuard::on_write(uc_struct* uc, int, uint64_t address, int size, int64_t value, void* user) {
    auto* g = static_cast<WriteGuard*>(user);
    uint16_t cs = 0;
    uc_reg_read(uc, UC_X86_REG_CS, &cs);
    // Whether CS holds the image is looked at again when CS changes (a
    // segment does not get other code while the same CS keeps running),
    // and always before a store is refused.
    if (cs != g->cs_) {
        g->cs_ = cs;
        g->span_ = {0, 0};
        g->cs_utility_ = g->utility_code(cs);
        // The symbols must be this image's (the code at StartUp as the
        // build wrote it): another build of KESTRANE.COM, run by hand, is
        // not watched, as its symbols are not known.
        if (g->cs_utility_ && !g->check_.empty()) {
            std::vector<uint8_t> here(g->check_.size());
            uc_mem_read(uc, (uint32_t(cs) << 4) + g->check_off_, here.data(), here.size());
            g->cs_utility_ = here == g->check_;
        }
    }
    if (!g->cs_utility_) return;
    // A block found to be the utility's stays so until CS changes, DOS is
    // called or an MCB is written.
    if (address >= g->span_.first && address + uint32_t(size) <= g->span_.second) return;
    // Inside a memory hook unicorn 2.0 gives EIP as the linear address.
    uint32_t ip = 0;
    uc_reg_read(uc, UC_X86_REG_EIP, &ip);
    ip = uint16_t(ip - (uint32_t(cs) << 4));
    if (uint16_t(ip) < 0x100 || uint16_t(ip) >= g->code_end_) return;  // a test's own code
    ++g->checked_;
    {
        // Most stores go to the utility's own image and stack.
        const Machine& m = g->m_;
        const uint16_t mcb = uint16_t(cs - 1);
        const uint32_t from = (uint32_t(cs) << 4) + sizeof(Psp);
        const uint32_t to = (uint32_t(cs) << 4) + (uint32_t(m.get(mcb, FIELD(::Mcb, size))) << 4);
        if (m.get(mcb, FIELD(::Mcb, owner)) == cs && address >= from && address + uint32_t(size) <= to) return;
    }
    for (int i = 0; i < size; ++i) {
        const uint32_t a = uint32_t(address) + uint32_t(i);
        if (const Why why = g->allowed(cs, a); why != Why::Refused) {
            // A block known to be the utility's may not be one after its
            // MCB changed.
            if (changes_chain(why)) g->span_ = {0, 0};
            continue;
        }
        if (!(g->cs_utility_ = g->utility_code(cs))) return;
        std::string bytes;
        for (int j = 0; j < size; ++j) bytes += (j ? " " : "") + hex(uint8_t(uint64_t(value) >> (8 * j)), 2);
        std::string was;
        for (int j = 0; j < size; ++j) was += (j ? " " : "") + hex(g->m_.read(uint32_t(address) + uint32_t(j), 1)[0], 2);
        g->m_.fail("write guard: " + g->m_.where(cs, ip) + " wrote " + bytes + " (was " + was + ") at " +
                   hex(uint32_t(address >> 4), 4) + ":" + hex(uint32_t(address & 15), 4) + " (linear " +
                   hex(uint32_t(address), 5) + "), in " + g->describe(a) + ", which the utility may not write");
        return;
    }
}

}  // namespace kdos
