#include "image.h"

#include "guard.h"

#include <fstream>
#include <iterator>

namespace kdos {

namespace {

std::string dirname_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

Image::Image(const Config& cfg, const ImageSetup& setup) : cfg_(cfg), syms_(setup.elf) {
    const char drive = char(std::toupper(setup.dos_program.size() > 1 && setup.dos_program[1] == ':'
                                             ? setup.dos_program[0] : cfg.current_drive));
    if (!cfg_.drives.count(drive) && !cfg_.drives.count(char(std::tolower(drive))))
        cfg_.drives[drive] = dirname_of(setup.com);
    m_ = std::make_unique<Machine>(cfg_);

    std::ifstream in(setup.com, std::ios::binary);
    if (!in) throw MachineError("cannot read " + setup.com);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t header = image_offset(file);
    if (file.size() < header + 16) throw MachineError(setup.com + " is too short");
    m_->attach_symbols(&syms_, std::vector<uint8_t>(file.begin() + long(header), file.begin() + long(header) + 16));

    if (!m_->start(setup.dos_program, setup.args))
        throw MachineError("EXEC of " + setup.dos_program + " failed with error " + std::to_string(m_->result().exec_error));
    seg_ = m_->child_psp();
    const uint32_t startup = (uint32_t(seg_) << 4) + sym("StartUp");
    if (!m_->run_to(startup)) throw MachineError("KESTRANE ended before it reached StartUp");
    const Regs r = m_->regs();
    base_esp_ = r.esp;
    if (setup.keep) {
        uint16_t largest = 0;
        const uint32_t e = m_->dos_resize(seg_, uint16_t((r.esp + 4) / 16), &largest);
        if (e) throw MachineError("could not shrink the utility's block to its kept size");
    }
}

uint16_t Image::sym(const std::string& name) const {
    const uint32_t v = syms_.value(name);
    if (v > 0xFFFF) throw MachineError("symbol " + name + " lies outside the PSP segment");
    return uint16_t(v);
}

uint32_t Image::call(const std::string& name, std::initializer_list<uint32_t> args) {
    return call_at(sym(name), std::vector<uint32_t>(args), name);
}

uint32_t Image::call_at(uint16_t offset, const std::vector<uint32_t>& args, const std::string& label) {
    Machine& m = *m_;
    const uint16_t stop = sym("HarnessStop");
    Regs r = m.regs();
    r.cs = r.ds = r.es = r.ss = seg_;
    r.eflags = 0x0202;
    uint32_t sp = base_esp_ & 0xFFFF;
    for (size_t i = args.size(); i > 3; --i) {
        sp -= 4;
        m.write32(seg_, uint16_t(sp), args[i - 1]);
    }
    sp -= 4;
    m.write32(seg_, uint16_t(sp), stop);
    r.esp = sp;
    r.eax = args.size() > 0 ? args[0] : 0;
    r.edx = args.size() > 1 ? args[1] : 0;
    r.ecx = args.size() > 2 ? args[2] : 0;
    r.eip = offset;
    m.set_regs(r);
    m.reset_budget();
    const size_t mark = m.transcript().size();
    uint32_t at = 0;
    try {
        do at = m.execute(); while (at == Machine::STOPPED);
    } catch (const MachineError& e) {
        output_ = m.transcript().substr(mark);
        throw MachineError("call to " + label + ": " + e.what());
    }
    output_ = m.transcript().substr(mark);
    after_ = m.regs();
    if (uint16_t(after_.eip - 1) == stop && m.read8(after_.cs, stop) == 0xF4) {
        seg_ = after_.cs;
        return after_.eax;
    }
    if (at == m.shell_done())
        throw MachineError("call to " + label + ": the utility's process ended (exit code " +
                           std::to_string(after_.eax & 0xFF) + ")");
    throw MachineError("call to " + label + ": HLT executed at " + m.where(after_.cs, uint16_t(after_.eip - 1)));
}

RunResult Image::call_to_exit(const std::string& name, std::initializer_list<uint32_t> args) {
    try {
        call(name, args);
    } catch (const MachineError& e) {
        if (std::string(e.what()).find("process ended") == std::string::npos) throw;
        // The shell halted after 4Dh; the machine's result is not filled in
        // on this path, so read it from the registers.
        RunResult res;
        res.shell_regs = m_->regs();
        res.exit_code = uint8_t(res.shell_regs.eax);
        res.exit_type = uint8_t(res.shell_regs.eax >> 8);
        output_ = m_->transcript();
        return res;
    }
    throw MachineError("call to " + name + " returned instead of ending the process");
}

std::vector<uint8_t> Image::bytes(const std::string& s, size_t n, uint16_t plus) const {
    return m_->read((uint32_t(seg_) << 4) + sym(s) + plus, n);
}

void Image::write_bytes(const std::string& s, const std::string& data, uint16_t plus) {
    m_->write((uint32_t(seg_) << 4) + sym(s) + plus, data.data(), data.size());
}

Far Image::alloc(size_t n) {
    Machine& m = *m_;
    if (!scratch_) {
        const uint16_t saved = m.current_psp();
        m.set_current_psp(m.shell_psp());
        uint16_t largest = 0;
        uint32_t got = m.dos_alloc(0x400, &largest);
        if (got & 0x10000) got = m.dos_alloc(largest, &largest);
        m.set_current_psp(saved);
        if (got & 0x10000) throw MachineError("no memory for the harness's scratch block");
        scratch_ = uint16_t(got);
        scratch_paras_ = m.get(uint16_t(scratch_ - 1), FIELD(::Mcb, size));
        if (WriteGuard* g = m.write_guard()) g->allow(uint32_t(scratch_) << 4, uint32_t(scratch_paras_) << 4);
    }
    const uint16_t paras = uint16_t((n + 15) / 16 + 1);
    if (scratch_used_ + paras > scratch_paras_) throw MachineError("the harness's scratch block is full");
    const Far f{uint16_t(scratch_ + scratch_used_), 0};
    scratch_used_ = uint16_t(scratch_used_ + paras);
    return f;
}

Far Image::put_far(const std::string& data) {
    const Far f = alloc(data.size());
    m_->write(f.linear(), data.data(), data.size());
    return f;
}

uint16_t Image::near(Far f) const {
    const int64_t off = int64_t(f.linear()) - (int64_t(seg_) << 4);
    if (off < 0 || off > 0xFFFF) throw MachineError("address not reachable from the utility's segment");
    return uint16_t(off);
}

}  // namespace kdos
