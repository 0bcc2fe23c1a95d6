// The in-image call harness: KESTRANE.COM loaded as a process on the
// machine, its entry code run up to StartUp (BSS zeroed, stack set), and
// then any routine called by its symbol from the ELF file.
//
//     kdos::ImageSetup s;
//     s.com = KESTRANE_COM;  s.elf = KESTRANE_ELF;   // from CMake
//     kdos::Image img(kdos::Config(), s);
//     uint32_t eax = img.call("ParseOptions", {img.put_far("/R FOO\r").packed(), ...});
//     EXPECT_EQ(img.read8("OptionFlags") & 1, 1);
//     EXPECT_EQ(img.output(), "...");               // console output of that call
//
// Calls follow the image's convention (regparm 3): arguments 1-3 in EAX,
// EDX, ECX, the rest pushed as 32-bit slots right to left, a 32-bit return
// address (HarnessStop, a HLT in the image) and the result in EAX.  Before
// each call CS = DS = ES = SS = the utility's PSP segment, ESP is the one
// StartUp was entered with, DF is clear.  A call that runs away, faults,
// halts elsewhere or ends the process throws MachineError naming CS:IP and
// the routine.  After a call that moved the utility (RelocateSelf), seg()
// follows it to the segment the call returned in.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "elf.h"
#include "machine.h"

namespace kdos {

struct ImageSetup {
    std::string com;                                // host path of KESTRANE.COM
    std::string elf;                                // host path of kestrane.elf
    std::string dos_program = "C:\\KESTRANE.COM";   // the name EXEC is given
    std::string args;                               // command tail text
    // Shrink the utility's block to the kept size (ESP / 16) as StartUp
    // would, so that DOS has free memory for the test.
    bool keep = true;
};

class Image {
public:
    // If cfg has no folder for the program's drive, that drive becomes the
    // folder holding setup.com.
    Image(const Config& cfg, const ImageSetup& setup);

    Machine& machine() { return *m_; }
    const ElfSymbols& symbols() const { return syms_; }
    uint16_t seg() const { return seg_; }
    uint16_t sym(const std::string& name) const;  // offset in the PSP segment
    bool has(const std::string& name) const { return syms_.has(name); }
    Far far(const std::string& name) const { return Far{seg_, sym(name)}; }

    // Calls a routine; returns EAX.
    uint32_t call(const std::string& name, std::initializer_list<uint32_t> args = {});
    uint32_t call_at(uint16_t offset, const std::vector<uint32_t>& args, const std::string& label);
    // Calls a routine that is expected to end the process (StartUp, or one
    // that terminates); runs on through whatever DOS resumes, to the shell.
    RunResult call_to_exit(const std::string& name, std::initializer_list<uint32_t> args = {});
    const std::string& output() const { return output_; }   // console output of the last call
    const Regs& regs_after() const { return after_; }       // registers when it returned

    // Statics by symbol (plus a byte offset).
    uint8_t read8(const std::string& s, uint16_t plus = 0) const { return m_->read8(seg_, uint16_t(sym(s) + plus)); }
    uint16_t read16(const std::string& s, uint16_t plus = 0) const { return m_->read16(seg_, uint16_t(sym(s) + plus)); }
    uint32_t read32(const std::string& s, uint16_t plus = 0) const { return m_->read32(seg_, uint16_t(sym(s) + plus)); }
    void write8(const std::string& s, uint8_t v, uint16_t plus = 0) { m_->write8(seg_, uint16_t(sym(s) + plus), v); }
    void write16(const std::string& s, uint16_t v, uint16_t plus = 0) { m_->write16(seg_, uint16_t(sym(s) + plus), v); }
    void write32(const std::string& s, uint32_t v, uint16_t plus = 0) { m_->write32(seg_, uint16_t(sym(s) + plus), v); }
    std::vector<uint8_t> bytes(const std::string& s, size_t n, uint16_t plus = 0) const;
    void write_bytes(const std::string& s, const std::string& data, uint16_t plus = 0);
    // Memory in the utility's segment by offset.
    std::string string_at(uint16_t off, size_t max = 256) const { return m_->read_string(seg_, off, max); }

    // Test data: a scratch DOS block (owned by the shell) right above the
    // utility's block, allocated on first use, so that what is put there is
    // reachable both by far pointer and by offset within the utility's
    // segment.  Each put() returns fresh space.
    Far put_far(const std::string& data);
    uint16_t put(const std::string& data) { return near(put_far(data)); }
    Far alloc(size_t bytes);
    uint16_t near(Far f) const;   // the same address as an offset in seg()

private:
    Config cfg_;
    std::unique_ptr<Machine> m_;
    ElfSymbols syms_;
    uint16_t seg_ = 0;
    uint32_t base_esp_ = 0;
    uint16_t scratch_ = 0, scratch_used_ = 0, scratch_paras_ = 0;
    std::string output_;
    Regs after_;
};

}  // namespace kdos
