// A PC with MS-DOS, modelled for Linux on the unicorn CPU emulator.
//
// The CPU is unicorn in 16-bit real mode with 1 MB plus the HMA.  Software
// interrupts go through the interrupt vector table in guest memory; the
// DOS and BIOS handlers sit in ROM at F000h, as two-byte stubs (a NOP the
// model hooks, then IRET).  Guest memory is the only copy of every DOS
// structure: MCBs, PSPs, the List of Lists, DPBs, environments, DTAs.
//
// Usage, in a test:
//
//     kdos::Config cfg;
//     cfg.drives['C'] = "/some/folder";
//     kdos::Machine m(cfg);
//     kdos::RunResult r = m.run("C:\\REPORT.COM", "A:FOO B");
//     EXPECT_EQ(r.exit_code, 7);
//     EXPECT_NE(m.transcript().find("..."), std::string::npos);
//
// Every program runs as the child of a small resident shell process that
// has an environment and a PSP of its own (shell_psp()).  The shell calls
// EXEC 4B00h, then 4Dh for the child's exit code, then halts.  Anything
// that goes wrong in the guest (a runaway, an invalid opcode, an
// unexpected HLT, a CPU exception, keyboard input running out) throws
// MachineError with CS:IP and, inside KESTRANE.COM, the routine's name.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "elf.h"
#include "hardware.h"

struct uc_struct;

namespace kdos {

class MachineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The program asked for something the machine does not model (DPMI, VCPI):
// the run stops there, naming it, rather than going on without it.
class NotModelled : public MachineError {
public:
    using MachineError::MachineError;
};

// The bytes in front of the image in a program file: an MZ header's
// paragraphs (KESTRANE.COM starts with one), 0 for a flat .COM.
size_t image_offset(const std::vector<uint8_t>& file);

// BIOS keystrokes: scan code in the high byte, character in the low byte.
namespace key {
constexpr uint16_t F1 = 0x3B00, F3 = 0x3D00, F5 = 0x3F00;
constexpr uint16_t ENTER = 0x1C0D, ESC = 0x011B, BACKSPACE = 0x0E08, CTRL_C = 0x2E03;
// The keystroke a PC keyboard gives for a character ('\n' and '\r' = Enter).
uint16_t of(char c);
// Keystrokes for a text, one per character.
std::vector<uint16_t> text(const std::string& s);
}  // namespace key

// An upper memory block region above A000h, linked into the MCB chain.
struct UmbRegion {
    uint16_t seg = 0;    // first paragraph (its MCB goes here)
    uint16_t paras = 0;  // total paragraphs, MCB included
};

struct Config {
    // Version that INT 21h 30h reports.  The true version (3306h, DOS 5 and
    // later only) defaults to the reported one.
    uint8_t dos_major = 6, dos_minor = 22;
    uint8_t true_major = 0, true_minor = 0;
    // DR-DOS: the value INT 21h 4452h returns in AX (e.g. 1072h); 0 = MS-DOS.
    uint16_t drdos = 0;
    // Conventional memory in KB (memory top at KB*64 paragraphs).
    unsigned conventional_kb = 640;
    // Upper memory regions; linked into the chain (5803h) when umb_linked.
    std::vector<UmbRegion> umbs;
    bool umb_linked = true;
    // Drive letter -> host folder.  Names there are seen folded to upper case.
    std::map<char, std::string> drives;
    // Drives that exist but hold no disk: any access raises INT 24h.
    std::set<char> not_ready;
    char current_drive = 'C';
    // Current directory per drive, DOS form without the drive ("UTIL\BIN").
    std::map<char, std::string> current_dir;
    // The shell's environment strings.
    std::vector<std::string> env = {"COMSPEC=C:\\COMMAND.COM"};
    // Keys waiting to be typed, in order (after anything INT 16h 05h stuffs).
    std::vector<uint16_t> keys;
    // A host file that the shell's handle 0 reads, as after "< FILE" on its
    // command line; its children inherit it.  The console input functions
    // (01h, 07h, 08h, 0Ah) then read it too, and reading past its end is a
    // MachineError.  Empty: handle 0 is the console.
    std::string stdin_file;
    // A host file that the shell's handle 1 writes, as after "> FILE":
    // created (or emptied) at the start; its children inherit it.  Console
    // output through handle 1 and the console functions then goes there;
    // handle 2 stays the console.  Empty: handle 1 is the console.
    std::string stdout_file;
    // Start-up-shell mode: the program runs as DOS's start-up starts the
    // command interpreter.  Its parent has no environment and sits at the top
    // of conventional memory; startup_text is placed in a DOS block just
    // below the parent's PSP (at startup_text_offset within that block).
    bool startup_shell = false;
    std::string startup_text;
    uint16_t startup_text_offset = 0;
    // List of Lists bytes 20h (block devices) and 21h (LASTDRIVE); 0 = derive
    // from the drives (A: and B: always exist, LASTDRIVE at least E).
    uint8_t lol_block_devices = 0, lol_lastdrive = 0;
    // Ctrl-Break checking (3301h) at start.
    bool break_on = false;
    // Translated blocks a run may execute before it counts as a runaway.
    uint64_t block_budget = 20'000'000;
    // Copy console output to the host's standard output as well.
    bool echo = false;
    // Log every INT 21h call (function, registers, caller) to standard error.
    bool trace_dos = false;
    // Take keys from the host's standard input once cfg.keys run out
    // ('\n' becomes Enter); otherwise running out is a MachineError.
    bool keys_from_stdin = false;
    // Or from this source, asked for one keystroke (BIOS form) at a time
    // once the keys above run out; -1 means no more input (or, at a test,
    // no key yet).  Machine::key_awaited() tells a read from a test.
    std::function<int()> key_source;
    // Version table: program base name ("FOO") -> the version 30h reports to
    // it (major | minor << 8), as DOS 5's SETVER does.
    std::map<std::string, uint16_t> setver;
    // The write guard (guard.h): on whenever KESTRANE's symbols are attached;
    // false for a test that makes the utility write where it may not.
    bool guard_writes = true;
};

struct RunResult {
    bool exec_failed = false;  // EXEC 4B00h itself failed
    uint16_t exec_error = 0;   // its DOS error code
    uint8_t exit_code = 0;     // AL of the child's terminate (from 4Dh)
    uint8_t exit_type = 0;     // 0 normal, 1 Ctrl-C, 2 critical error, 3 TSR
    Regs shell_regs;           // the shell's registers after it resumed
};

struct Mcb {
    uint16_t seg = 0;    // the MCB's own segment (the block is seg + 1)
    char type = 0;       // 'M' or 'Z'
    uint16_t owner = 0;
    uint16_t size = 0;
    std::string name;    // up to 8 characters, stops at the first zero
    uint16_t block() const { return uint16_t(seg + 1); }
};

// The PC: the CPU, its memory, the BIOS, and the DOS model (dos.h) on it,
// which reaches the rest through the Hardware interface only.
class Machine : private Hardware {
public:
    explicit Machine(const Config& cfg = Config());
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // ---- running programs -------------------------------------------------
    // EXECs the program (a DOS path such as "C:\\PROG.COM") from the shell
    // with the given command-tail text and runs everything to the end.
    RunResult run(const std::string& program, const std::string& args = "");
    // Same, but stops at the first instruction of the loaded child.  Returns
    // false when EXEC failed (see result()).  Then child_regs() and
    // child_psp() describe the child; finish() runs on to the end.
    bool start(const std::string& program, const std::string& args = "");
    Regs child_regs() const { return child_regs_; }
    uint16_t child_psp() const { return child_psp_; }
    RunResult finish();
    // Runs on until the first instruction of the next program that any
    // EXEC loads (4B00h, or 4B01h and then the hand-over that starts it);
    // false when the run ended first.  child_regs()/child_psp() then
    // describe that program.
    bool run_to_loaded_child();
    // Runs until CS:IP reaches `at` (linear address), or the run ends.
    // True when the address was reached.
    bool run_to(uint32_t linear);
    const RunResult& result() const { return result_; }

    // ---- inspection ---------------------------------------------------------
    void read(uint32_t linear, void* to, size_t n) const override;
    using Hardware::read;           // read(linear, n): the bytes as a vector
    void write(uint32_t linear, const void* data, size_t n) override;
    using Hardware::read8;
    using Hardware::read16;
    using Hardware::read32;
    using Hardware::write8;
    using Hardware::write16;
    using Hardware::write32;
    using Hardware::read_string;
    // Fields of the DOS structures: m.get(psp, FIELD(Psp, parent)).
    using Hardware::get;
    using Hardware::set;

    // The MCB chain from the first MCB (through UMBs when linked).  Throws
    // MachineError with a dump when the chain is broken.
    std::vector<Mcb> mcbs() const;
    // Every MCB, upper memory's that is not linked in too (every_mcb()).
    std::vector<Mcb> all_mcbs() const;
    Mcb mcb_at(uint16_t seg) const;  // the MCB at `seg`, its name up to its zero
    std::string mcb_dump() const;   // never throws
    // The chain's walk itself (hardware.h), from the first MCB.
    McbChain mcb_chain() const;
    // The chain with upper memory that is not linked in as well.
    McbChain every_mcb() const;
    uint16_t first_mcb() const;
    uint16_t current_psp() const;
    uint16_t shell_psp() const;
    using Hardware::vector;
    using Hardware::set_vector;
    Far list_of_lists() const;
    Far dta() const;
    uint16_t memory_top() const;    // conventional memory top (segment)

    const std::string& transcript() const { return transcript_; }
    void clear_transcript() { transcript_.clear(); }

    Regs regs() const override;
    void set_regs(const Regs& r) override;

    // Keys appended to the typed input.
    void type_keys(const std::vector<uint16_t>& keys);
    size_t keys_left() const;
    // While Config::key_source is asked: true when the program waits for a
    // key (INT 16h 00h, the DOS reads), false when it only tests for one
    // (INT 16h 01h, INT 21h 06h and 0Bh), which must not block.
    bool key_awaited() const;

    // DOS memory services as the current process would get them (they act on
    // the chain in guest memory).  Return 0 / the segment, or a DOS error
    // code with the high bit 0x10000 set.
    uint32_t dos_alloc(uint16_t paras, uint16_t* largest = nullptr);
    uint32_t dos_free(uint16_t seg);
    uint32_t dos_resize(uint16_t seg, uint16_t paras, uint16_t* largest = nullptr);
    void set_current_psp(uint16_t psp);
    uint8_t strategy() const;            // as 5800h reports it
    void set_strategy(uint8_t s);        // as 5801h sets it (no checks)

    // Symbols of KESTRANE.COM, used to name routines in error messages
    // whenever CS holds the image (its first bytes at CS:0100h).
    void attach_symbols(const ElfSymbols* syms, const std::vector<uint8_t>& image_start);
    // "CS:IP" plus the routine name when inside the image.
    std::string where(uint16_t cs, uint32_t ip) const override;

    uint64_t blocks_executed() const { return blocks_; }
    // Exact instruction counting (a code hook on every instruction: slow,
    // for benchmarks).  A REP string instruction counts once per iteration
    // plus once for the final test of CX; ROM stubs count too.
    void count_instructions(bool on);
    uint64_t instructions() const { return instructions_; }
    void reset_instructions() { instructions_ = 0; }
    uint64_t& block_budget() { return cfg_.block_budget; }
    const Config& config() const { return cfg_; }

    // Low-level: run guest code from the current CS:IP until a HLT, a
    // breakpoint or an error.  Returns the linear address just past the HLT,
    // the breakpoint address, or STOPPED when the model paused the run (at a
    // child's start).  Errors throw MachineError.
    static constexpr uint32_t STOPPED = 0;
    uint32_t execute(uint32_t breakpoint = 0xFFFFFFFF);
    bool finished() const { return finished_; }
    // The linear address execute() returns when the shell has halted after
    // its child ended.
    uint32_t shell_done() const;
    // Entry point of the program the last EXEC loaded.
    Far last_exec() const;
    void reset_budget() { budget_left_ = cfg_.block_budget; }

    // ROM addresses the model uses (linear), for tests that look at vectors.
    static constexpr uint16_t ROM_SEG = 0xF000;

    // The write guard, when one watches the utility (guard.h).
    class WriteGuard* write_guard() const { return guard_.get(); }
    // The CPU engine, for hooks of tools built on the machine (coverage).
    uc_struct* engine() const { return uc_; }

private:
    friend class WriteGuard;
    std::unique_ptr<class WriteGuard> guard_;
    std::unique_ptr<struct Dos> dos_;
    Config cfg_;
    uc_struct* uc_ = nullptr;
    uint64_t blocks_ = 0;
    uint64_t instructions_ = 0;
    size_t count_hook_ = 0;
    uint64_t budget_left_ = 0;
    std::string transcript_;
    uint16_t child_psp_ = 0;
    Regs child_regs_;
    RunResult result_;
    bool started_ = false;
    const ElfSymbols* syms_ = nullptr;
    std::vector<uint8_t> image_start_;
    std::string stop_message_;   // set by a hook that stops the run
    bool stop_not_modelled_ = false;  // ... because of something not modelled
    uint32_t breakpoint_ = 0xFFFFFFFF;
    bool at_breakpoint_ = false;
    bool stop_requested_ = false;
    uint32_t hook_address_ = 0;
    bool stop_at_child_ = false;
    bool finished_ = false;

    bool start_impl(const std::string& program, const std::string& args, bool stop);
    bool shell_halt(uint32_t at);
    void request_stop();

    void boot();
    void out(const std::string& s) override;
    void exec_loaded() override;
    static void hook_intr(uc_struct*, uint32_t, void*);
    static void hook_rom(uc_struct*, uint64_t, uint32_t, void*);
    static void hook_block(uc_struct*, uint64_t, uint32_t, void*);
    static void hook_break(uc_struct*, uint64_t, uint32_t, void*);
    static void hook_count(uc_struct*, uint64_t, uint32_t, void*);
    void fail(const std::string& why, bool not_modelled = false);  // stops the run with an error
    uint64_t blocks() const override { return blocks_; }
    uint16_t reg16(int r) const;
    void set16(int r, uint16_t v);
};

}  // namespace kdos
