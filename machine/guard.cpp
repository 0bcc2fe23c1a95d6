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
bool among(uint32_t o, std::initializer_list<Fields> ranges) {
    for (const Fields& r : ranges)
        if (o >= r.from && o < r.to) return true;
    return false;
}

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

const char* WriteGuard::allowed(uint16_t u, uint32_t a) const {
    const Machine& m = m_;
    // Vectors 21h, 23h, 24h and the List of Lists' block-device and
    // LASTDRIVE bytes.
    if (in(a, 0x21 * 4, 0x22 * 4) || in(a, 0x23 * 4, 0x25 * 4)) return "vector";
    for (const auto& r : extra_)
        if (in(a, r.first, r.second)) return "test memory";
    const uint32_t lol = m.list_of_lists().linear();
    if (in(a, lol + offsetof(ListOfLists, blockDevices), lol + offsetof(ListOfLists, lastDrive) + 1))
        return "List of Lists";

    const uint32_t upsp = uint32_t(u) << 4;
    const Far jft = m.get(u, FIELD(Psp, handleTable));
    const uint16_t jft_size = m.get(u, FIELD(Psp, handleCount));
    // The utility's own PSP: the fields it keeps, and its job file table.
    if (in(a, upsp, upsp + sizeof(Psp))) {
        if (among(a - upsp, {PSP_FIELDS(memoryTop, memoryTop), PSP_FIELDS(terminate, parent),
                             PSP_FIELDS(environment, savedStack),
                             PSP_FIELDS(handleTable.segment, handleTable.segment), PSP_FIELDS(tailMax, tail)}))
            return "own PSP";
        if (in(a, jft.linear(), jft.linear() + jft_size)) return "own JFT";
        return nullptr;
    }
    // Blocks count as the utility's when their owner is a PSP that holds
    // its image: the one its code runs in, or the one it started in while
    // the copy is being made (the copy still belongs to the old PSP then).
    auto utility = [&](uint16_t owner) { return owner == u || utility_code(owner); };
    const uint16_t own_mcb = uint16_t(u - 1);
    const uint32_t own_end = upsp + (uint32_t(m.get(own_mcb, FIELD(::Mcb, size))) << 4);
    if (utility(m.get(own_mcb, FIELD(::Mcb, owner))) && in(a, upsp, own_end)) {
        span_ = {upsp + sizeof(Psp), own_end};
        return "own block";
    }
    if (in(a, jft.linear(), jft.linear() + jft_size)) return "own JFT";

    // The chain.
    const uint16_t parent = m.get(u, FIELD(Psp, parent));
    for (uint16_t seg : m.mcb_chain()) {
        const uint16_t owner = m.get(seg, FIELD(::Mcb, owner)), size = m.get(seg, FIELD(::Mcb, size));
        const uint32_t h = uint32_t(seg) << 4;
        const uint16_t block = uint16_t(seg + 1);
        if (in(a, h + offsetof(::Mcb, owner), h + offsetof(::Mcb, size) + 2)) return "MCB owner or size";
        if (in(a, h + offsetof(::Mcb, name), h + sizeof(::Mcb)) && owner == block && size == 0x10)
            return "MCB name of the fake stub";
        const uint32_t from = uint32_t(block) << 4, to = from + (uint32_t(size) << 4);
        // A PSP owning its block whose parent is U, or which U names as its
        // parent after the swap.
        const bool child = owner == block && block != u && (m.get(block, FIELD(Psp, parent)) == u || parent == block);
        // The child's block grows over ours at the hand-over: its MCB's
        // type with its size.
        if (a == h + offsetof(::Mcb, type) && child) return "MCB type of the child";
        if (in(a, from, to)) {
            if (utility(owner)) {
                span_ = {from, to};
                return "block owned by the utility";
            }
            if (owner != block || block == u) return nullptr;
            const uint32_t o = a - from;
            const uint16_t its_parent = m.get(block, FIELD(Psp, parent));
            if (child && o < sizeof(Psp) &&
                among(o, {PSP_FIELDS(memoryTop, memoryTop), PSP_FIELDS(terminate, parent), PSP_FIELDS(savedStack, savedStack)}))
                return "child's PSP";
            if (size == 0x10 && (its_parent == u || its_parent == block) &&
                among(o, {PSP_FIELDS(memoryTop, memoryTop), PSP_FIELDS(parent, parent), PSP_FIELDS(fcb1, reserved7C)}))
                return "fake stub";
            if (child && exec_block_) {
                // The start frame: 24 bytes below the child's stack top, the
                // end of its block or the end of its stack segment; for a
                // .COM two bytes lower, over a zero word.  Once the child's
                // block has taken ours in, the frame may also end where the
                // child's block ended before: at our MCB.
                const Far exec_block{u, uint16_t(exec_block_)};
                const uint16_t sp = m.get(exec_block, FIELD(ExecParamBlock, initialSp));
                const uint16_t ss = m.get(exec_block, FIELD(ExecParamBlock, initialSs));
                const uint32_t base = uint32_t(ss) << 4;
                const uint32_t ours = uint32_t(own_mcb) << 4;
                const bool took_ours = ours >= from && ours < to;
                const uint32_t tops[7] = {uint16_t(sp + 2) ? base + uint16_t(sp + 2) : 0, to, to - 2,
                                          base + 0x10000, base + 0xFFFE,
                                          took_ours ? ours : 0, took_ours ? ours - 2 : 0};
                for (uint32_t t : tops)
                    if (t && in(a, t - 24, t)) return "start frame";
            }
            return nullptr;
        }
    }
    return nullptr;
}

std::string WriteGuard::describe(uint32_t a) const {
    // The block (or MCB) the address lies in, for the message.
    for (uint16_t seg : m_.mcb_chain()) {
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
        if (const char* why = g->allowed(cs, a)) {
            if (std::strncmp(why, "MCB", 3) == 0) g->span_ = {0, 0};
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
