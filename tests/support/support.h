// The tests' shared support (tests/machine, tests/unit, tests/run): scratch
// folders and files, the assembler for guest code, .EXE headers, the set-up
// of KESTRANE's image for the in-image tests, machines over test folders,
// and what whole runs check afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "dos/layout.h"
#include "image.h"
#include "machine.h"

namespace kt {

// ---- folders and files --------------------------------------------------------

// A fresh folder under the system's temporary directory, removed at exit.
std::string temp_dir();
void write_file(const std::string& path, const std::string& data);
std::string read_file(const std::string& path);

// Copies a built test program (REPORT.COM, REPORTX.EXE, MEMKID.COM, ...)
// into dir, under its own name or as `as`.
void copy_program(const std::string& dir, const std::string& name, const std::string& as = "");
// Copies the built KESTRANE.COM into dir.
void copy_kestrane(const std::string& dir);

// ---- guest code -----------------------------------------------------------------

// NASM source (bin format, 16-bit) as the bytes it assembles to; throws
// with NASM's messages on errors.
std::string nasm(const std::string& source);
// The same into the file dir/name.
void assemble(const std::string& dir, const std::string& name, const std::string& source);
// A .COM program that ends at once with `code` (INT 21h 4Ch).
std::string exit_program(uint8_t code);

// The code of a loader that loads a program with 4B01h (its data: `name`,
// `pblock` and the word `child`, which the caller's source adds) and hands
// over to it through its own terminate as KESTRANE does: the PSPs' parent
// and terminate fields swapped, a start frame on the child's stack.
// `between` stands between the load and the hand-over.
std::string handover_loader(const std::string& between = "");

// ---- .EXE headers -----------------------------------------------------------------

// The header of two paragraphs for an image of `imageBytes` bytes (the
// header included) in whole pages and a last one: no relocations, CS:IP
// 0000:0000, SS:SP 0000:0100h, and the extra paragraphs wanted beyond the
// load module.  A test sets any other field by name.
ExeHeader exe_header(uint32_t imageBytes, uint16_t minExtra, uint16_t maxExtra);
// The header as the 20h bytes at the start of the file (zeros after it).
std::string bytes_of(const ExeHeader& h);
// The header at the start of a file's bytes, read and written in place.
ExeHeader exe_header_of(const std::string& file);
void set_exe_header(std::string& file, const ExeHeader& h);
// MEMKID.EXE with the header's minimum and maximum extra paragraphs.
std::string memkid_exe(uint16_t minimum, uint16_t maximum = 0xFFFF);

// ---- KESTRANE's image -------------------------------------------------------------

// The built KESTRANE.COM and its symbols, for kdos::Image; a test sets
// args, dos_program or keep on the result.
kdos::ImageSetup image_setup();
// A symbol's value in the built image (an offset in its segment, or a
// linker figure such as __kept_paras).
uint32_t kestrane_symbol(const std::string& name);
// The paragraphs KESTRANE keeps for itself: its image and its stack.
uint16_t kept_paragraphs();
// KESTRANE as the main sequence leaves it for LoadProgram: FirstMcb read,
// and the program's name and tail built from `name` (no arguments) with
// `flags` as OptionFlags.
void prepare_load(kdos::Image& img, const std::string& name, uint8_t flags);

// The console as KESTRANE writes it: the banner block, each class's label,
// the re-entry line and the end-of-run pause's prompt.
namespace text {
inline const std::string CRLF = "\r\n";
inline const std::string BANNER = "\r\nKESTRANE.COM :  Ver. 1.0, loads a program where you want it\r\n";
inline const std::string ERR = "       ERROR :  ";
inline const std::string WARN = "     WARNING :  ";
inline const std::string REP = "             :  ";
inline const std::string ENTRY = "       ENTRY :  ";
inline const std::string REENTER = REP + "Invalid program specification, please re-enter\r\n";
inline const std::string PAUSE_PROMPT = "       PAUSE :  Press any key to continue...";
}  // namespace text

// ---- machines ---------------------------------------------------------------------

// Config with drive C: = dir.
kdos::Config config_for(const std::string& dir);

// Runs a program assembled from `body` (org 100h; it must end itself)
// and keeps the machine, the child's PSP and the result, so that a test
// can read what the program stored in its own memory (at RES = 400h on).
struct Probe {
    std::unique_ptr<kdos::Machine> m;
    uint16_t psp = 0;
    kdos::RunResult r;
    uint8_t b(uint16_t off) const { return m->read8(psp, uint16_t(0x400 + off)); }
    uint16_t w(uint16_t off) const { return m->read16(psp, uint16_t(0x400 + off)); }
    std::string bytes(uint16_t off, size_t n) const;
};
Probe probe(const std::string& dir, const std::string& body, const kdos::Config& cfg,
            const std::string& args = "");

// The value after "KEY=" in a report, up to the next blank or line end.
std::string field(const std::string& report, const std::string& key);
// A whole line starting with the prefix (without the line end), or "".
std::string line(const std::string& report, const std::string& prefix);

// ---- memory -----------------------------------------------------------------------

// The chain as (MCB segment, type, owner, size), to compare before and after.
using Blocks = std::vector<std::tuple<uint16_t, char, uint16_t, uint16_t>>;
Blocks blocks(const kdos::Machine& m);

// Free memory as runs of adjacent free blocks, merged as DOS merges them:
// (first MCB, paragraphs); blocks of `ending` count as free (the process
// is about to end).
using FreeRuns = std::vector<std::pair<uint16_t, uint32_t>>;
FreeRuns free_runs(const kdos::Machine& m, uint16_t ending = 0);
// The same for the blocks given (Machine::all_mcbs() for upper memory that
// is not linked in too).
FreeRuns free_runs(const std::vector<kdos::Mcb>& chain, uint16_t ending = 0);

// Allocates all of the largest free block but `paras` paragraphs (and
// their MCB) at its top, for the current process.
::testing::AssertionResult leave_largest(kdos::Machine& m, uint16_t paras);
// A block of `paras` paragraphs for the current process, taken first fit
// from the bottom of memory (the strategy is put back).
uint16_t alloc_low(kdos::Machine& m, uint16_t paras);
// Allocates all of the largest free block of conventional memory but
// `leave` paragraphs (and their MCB), first fit from its bottom, for the
// current process: upper memory then holds the largest free block.
::testing::AssertionResult leave_conventional(kdos::Machine& m, uint16_t leave);
// Allocates free blocks, the largest first, until DOS has none left, for
// `owner` (0: the current process); gives the last block taken (0: none).
uint16_t take_free_memory(kdos::Machine& m, uint16_t owner = 0);

// The handles from 5 on that a PSP's job file table holds open.
std::vector<uint16_t> open_handles(const kdos::Machine& m, uint16_t psp);

// Nothing of a run is left: every block belongs to DOS, to the shell or
// to no one ...
::testing::AssertionResult only_dos_and_shell(const kdos::Machine& m);
// ... and free memory is as it was before the run.
::testing::AssertionResult memory_as_before(const kdos::Machine& m, const FreeRuns& before);

// ---- whole runs -------------------------------------------------------------------

// A run's console split at the first line of REPORT (machine/progs): what
// KESTRANE wrote, and what the child did.
struct Console {
    std::string own, child;
};
Console split_at_child(const std::string& transcript);

// A fixture for whole runs: a folder of its own, drive C: of `cfg`,
// holding KESTRANE.COM.
class RunFolder : public ::testing::Test {
protected:
    RunFolder();
    void File(const std::string& name, const std::string& content) const;

    std::filesystem::path dir;
    kdos::Config cfg;
};

}  // namespace kt
