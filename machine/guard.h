// The write guard: while KESTRANE.COM's own code runs (CS holds its image,
// before or after it moves itself), every memory write the CPU makes is
// checked against what the utility may write.  Anything else stops the run
// with a MachineError naming the address, the routine and the bytes.
//
// What the utility may write, with U the PSP its code runs in (CS = U):
//   - every block whose MCB names U as owner: its image, stack, copies it
//     makes, the placeholder, the environment copy; in U's own PSP only the
//     fields it keeps (02h, 0Ah-17h, 2Ch-31h, 36h-37h, 7Fh-FFh) and its job
//     file table;
//   - the owner and size words of any MCB in the chain, upper memory
//     that is not linked in included (probe, fence, hole, owners handed
//     on), the type byte of an MCB whose block U owns (the free block
//     below our copy, made ours at the hand-over, grows over our blocks),
//     and the name of a block that owns itself (the fake stub);
//   - the child (a PSP owning its block whose parent is U, or which U names
//     as its parent after the swap): 02h, 0Ah-17h, 2Eh-31h, 38h-3Bh (its
//     creator), 5Ch-7Bh (the FCBs), the type byte of its MCB (its block takes ours in at the
//     hand-over) and, while it names U as its parent, its MCB's name, and the 24
//     bytes of the start frame below the child's initial stack top, the
//     end of its block or of its stack segment (two bytes lower for a
//     .COM, over a zero word), or our MCB once the child has taken ours;
//   - the fake stub (a self-owned 16-paragraph PSP): 02h, 16h, 5Ch-7Eh;
//   - the vectors 21h, 23h and 24h, and bytes 20h-21h of the List of Lists.
// Writes DOS makes while serving a call are the model's own and never seen.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "elf.h"

struct uc_struct;

namespace kdos {

class Machine;

class WriteGuard {
public:
    // Installs the guard on the machine's CPU for the image whose first
    // bytes (at CS:0100h) are image_start.
    WriteGuard(Machine& m, const ElfSymbols& syms, const std::vector<uint8_t>& image_start);
    ~WriteGuard();
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;

    uint64_t checked() const { return checked_; }   // writes by the utility seen so far
    // Memory a test hands to the utility (the harness's scratch block).
    void allow(uint32_t linear, uint32_t n) { extra_.push_back({linear, linear + n}); }

    // The KESTRANE.COM this build was made with (its symbols and first
    // bytes), or nullptr when the build named none.  Machines attach it on
    // their own, so that whole runs are guarded as the in-image calls are.
    struct Known {
        ElfSymbols syms;
        std::vector<uint8_t> start;
        uint32_t check_off = 0;      // StartUp, and the file's bytes there
        std::vector<uint8_t> check;
    };
    static const Known* built_image();

    // True when the symbols are KESTRANE's (and the guard applies).
    static bool is_kestrane(const ElfSymbols& syms);

private:
    Machine& m_;
    const ElfSymbols& syms_;
    std::vector<uint8_t> start_;
    uint32_t exec_block_ = 0;   // offset of ExecBlock, 0 when unknown
    uint32_t code_end_ = 0x10000;  // the image's end: code past it is a test's
    uint32_t check_off_ = 0;       // code the image must hold there for the symbols to be its own
    std::vector<uint8_t> check_;
    std::vector<std::pair<uint32_t, uint32_t>> extra_;
    size_t hook_ = 0;
    uint64_t checked_ = 0;
    uint16_t cs_ = 0xFFFF;         // the last CS seen storing, and whether it held the image
    bool cs_utility_ = false;
    mutable std::pair<uint32_t, uint32_t> span_{0, 0};  // a block known to be the utility's
    size_t dos_hook_ = 0;

    static void on_dos(uc_struct* uc, uint64_t address, uint32_t size, void* user);
    static void on_write(uc_struct* uc, int type, uint64_t address, int size, int64_t value, void* user);
    bool utility_code(uint16_t cs) const;

    // Why a write of one byte by the utility is allowed: one reason for
    // each kind of place in the list above, or Refused.
    enum class Why : uint8_t {
        Refused,
        Vector,           // 21h, 23h, 24h
        TestMemory,       // given with allow()
        ListOfLists,      // its block-device and LASTDRIVE bytes
        OwnPsp,           // the fields the utility keeps in its own PSP
        OwnJft,           // its job file table
        OwnBlock,         // its own block past the PSP
        UtilityBlock,     // another block owned by the utility
        McbOwnerOrSize,   // of any MCB in the chain
        FakeStubMcbName,  // the name in the MCB of the fake stub
        ChildMcbType,     // the type byte of the child's MCB
        ChildMcbName,     // the name in the child's MCB (DOS 4 and later)
        OwnMcbType,       // the type byte of an MCB of the utility's
        ChildPsp,         // the fields the utility sets in the child's PSP
        FakeStub,         // the fields it sets in the fake stub
        StartFrame,       // the child's start frame
    };
    // Whether the write changes the MCB chain (so that a block known to be
    // the utility's may no longer be one).
    static bool changes_chain(Why why) {
        return why == Why::McbOwnerOrSize || why == Why::FakeStubMcbName || why == Why::ChildMcbType ||
               why == Why::OwnMcbType;
    }

    // The utility's process as one write finds it: its PSP U and block.
    struct Process {
        uint16_t psp = 0, parent = 0, mcb = 0;
        uint32_t psp_at = 0, block_end = 0;  // linear: the PSP, the end of its block
        uint32_t jft_from = 0, jft_to = 0;   // linear: the job file table
    };
    // A block of the chain, seen from U.
    struct Block {
        uint16_t mcb = 0, owner = 0, size = 0;
        uint32_t from = 0, to = 0;  // linear, past the MCB
        bool self_owned = false;    // a PSP owning its block
        bool child = false;         // ... whose parent is U, or which U names as its parent
    };

    // Why a write of one byte at linear `a` by code in U is allowed.  The
    // checks, in order: the fixed places; U's PSP (which decides alone);
    // U's block; then each MCB of the chain and the first block holding
    // `a`.  The two block checks note the block in span_.
    Why allowed(uint16_t u, uint32_t a) const;
    Process process(uint16_t u) const;
    bool utility_owner(const Process& p, uint16_t owner) const;
    Why fixed_place(uint32_t a) const;
    Why own_psp(const Process& p, uint32_t a) const;
    Why own_block(const Process& p, uint32_t a) const;
    Why chain(const Process& p, uint32_t a) const;
    Why mcb_field(const Process& p, const Block& b, uint32_t a) const;
    Why in_block(const Process& p, const Block& b, uint32_t a) const;
    Why start_frame(const Process& p, const Block& b, uint32_t a) const;
    std::string describe(uint32_t a) const;
};

}  // namespace kdos
