// Helpers for the machine's tests: scratch folders, test programs
// assembled with NASM at test time, and machines over those folders.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "machine.h"

namespace kt {

// A fresh folder under the system's temporary directory, removed at exit.
std::string temp_dir();
void write_file(const std::string& path, const std::string& data);
std::string read_file(const std::string& path);

// Assembles NASM source (bin format) into dir/name; throws on errors.
void assemble(const std::string& dir, const std::string& name, const std::string& source);

// Copies a built test program (REPORT.COM, REPORTX.EXE) into dir.
void copy_program(const std::string& dir, const std::string& name);

// The code of a loader that loads a program with 4B01h (its data: `name`,
// `pblock` and the word `child`, which the caller's source adds) and hands
// over to it through its own terminate as KESTRANE does: the PSPs' parent
// and terminate fields swapped, a start frame on the child's stack.
// `between` stands between the load and the hand-over.
std::string handover_loader(const std::string& between = "");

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

}  // namespace kt
