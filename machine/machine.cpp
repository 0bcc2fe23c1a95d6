// The CPU side of the machine: unicorn set-up, interrupt delivery through
// the IVT, the ROM stubs, the block budget and guest memory access.
#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "dos.h"
#include "guard.h"

namespace kdos {

namespace {

constexpr uint32_t MEMORY_SIZE = 0x110000;  // 1 MB plus the HMA
constexpr uint64_t NEVER = 0x200000;        // an "until" address no code has
constexpr uint16_t FAULT_OFF = 0x0200;      // F000:0200 + 4*n: vectors 00h-0Fh
constexpr int FAULTS = 16;                  // no hardware interrupts here: all are the CPU's

const char* exception_name(unsigned n) {
    static const char* names[] = {"divide error", "single step", "NMI", "breakpoint (INT 3)",
                                  "overflow (INTO)", "BOUND range", "invalid opcode",
                                  "coprocessor not available", "double fault", "coprocessor segment overrun",
                                  "invalid TSS", "segment not present", "stack fault",
                                  "general protection fault", "page fault", "reserved exception"};
    return n < 16 ? names[n] : "exception";
}

std::string hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v & 0xFFFF);
    return b;
}

}  // namespace

uint16_t key::of(char c) {
    // Scan codes of a US keyboard for the printable characters a test types.
    static const char* rows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./"};
    static const char* shifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~", "|ZXCVBNM<>?"};
    static const uint8_t first[] = {0x02, 0x10, 0x1E, 0x2B};
    const uint8_t ch = uint8_t(c);
    if (c == '\n' || c == '\r') return ENTER;
    if (c == ' ') return 0x3920;
    if (c == '\t') return 0x0F09;
    if (c == 27) return ESC;
    if (c == 8) return BACKSPACE;
    if (ch >= 1 && ch <= 26) {  // Ctrl+letter
        const char* p = std::strchr(rows[1], 'a' + ch - 1);
        int r = 1;
        if (!p) { p = std::strchr(rows[2], 'a' + ch - 1); r = 2; }
        if (!p) { p = std::strchr(rows[3], 'a' + ch - 1); r = 3; }
        return uint16_t(((first[r] + (p - rows[r])) << 8) | ch);
    }
    for (int r = 0; r < 4; ++r) {
        if (const char* p = std::strchr(rows[r], c)) return uint16_t(((first[r] + (p - rows[r])) << 8) | ch);
        if (const char* p = std::strchr(shifted[r], c)) return uint16_t(((first[r] + (p - shifted[r])) << 8) | ch);
    }
    return ch;  // no scan code
}

std::vector<uint16_t> key::text(const std::string& s) {
    std::vector<uint16_t> v;
    for (char c : s) v.push_back(of(c));
    return v;
}

Machine::Machine(const Config& cfg) : cfg_(cfg) {
    if (uc_open(UC_ARCH_X86, UC_MODE_16, &uc_) != UC_ERR_OK) throw MachineError("unicorn: cannot open an x86 engine");
    if (uc_mem_map(uc_, 0, MEMORY_SIZE, UC_PROT_ALL) != UC_ERR_OK) throw MachineError("unicorn: cannot map memory");
    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Machine::hook_intr), this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Machine::hook_rom), this,
                uint64_t(ROM_SEG) << 4, (uint64_t(ROM_SEG) << 4) + 0x3FF);
    uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Machine::hook_block), this, 1, 0);
    budget_left_ = cfg_.block_budget;
    Hardware& hardware = *this;
    dos_ = std::make_unique<Dos>(hardware, cfg_);
    boot();
    if (const WriteGuard::Known* k = WriteGuard::built_image()) attach_symbols(&k->syms, k->start);
}

Machine::~Machine() {
    guard_.reset();
    if (uc_) uc_close(uc_);
}

void Machine::boot() {
    // ROM: every vector defaults to an IRET; DOS and BIOS services get
    // hooked stubs; vectors 00h-0Fh (CPU exceptions: the machine has no
    // hardware interrupts) end the run.
    std::vector<uint8_t> rom(0x400, 0xCF);
    for (uint16_t id = 1; id < ROM_COUNT; ++id) {
        rom[id * 16] = 0x90;      // hooked
        rom[id * 16 + 1] = 0xCF;  // IRET
    }
    rom[rom_off(ROM_IRET)] = 0xCF;
    // The case map routine of the country information: a far call.
    rom[rom_off(ROM_CASE_MAP) + 1] = 0xCB;
    // CP/M's entry (CALL 5 in a PSP reaches F01D:FEF0, 0000:00C0 without
    // A20): the hook turns the two calls into an INT 21h frame, then a far
    // jump into DOS's INT 21h entry.
    const uint8_t to_int21[5] = {0xEA, uint8_t(rom_off(ROM_INT21)), uint8_t(rom_off(ROM_INT21) >> 8),
                                 uint8_t(ROM_SEG), uint8_t(ROM_SEG >> 8)};
    std::memcpy(&rom[rom_off(ROM_CPM) + 1], to_int21, sizeof to_int21);
    // Default Ctrl-C handler: RETF with carry set, so DOS aborts the program.
    rom[rom_off(ROM_CTRLC_DEFAULT)] = 0xF9;
    rom[rom_off(ROM_CTRLC_DEFAULT) + 1] = 0xCB;
    // Default critical-error handler: answer Fail.
    rom[rom_off(ROM_CRITICAL_DEFAULT)] = 0xB0;
    rom[rom_off(ROM_CRITICAL_DEFAULT) + 1] = 0x03;
    rom[rom_off(ROM_CRITICAL_DEFAULT) + 2] = 0xCF;
    for (int n = 0; n < FAULTS; ++n) {
        rom[FAULT_OFF + 4 * n] = 0x90;
        rom[FAULT_OFF + 4 * n + 1] = 0xCF;
    }
    write(uint32_t(ROM_SEG) << 4, rom.data(), rom.size());
    for (int n = 0; n < 256; ++n) set_vector(uint8_t(n), Far{ROM_SEG, rom_off(ROM_IRET)});
    for (int n = 0; n < FAULTS; ++n)
        set_vector(uint8_t(n), Far{ROM_SEG, uint16_t(FAULT_OFF + 4 * n)});
    set_vector(0x10, Far{ROM_SEG, rom_off(ROM_INT10)});
    set_vector(0x11, Far{ROM_SEG, rom_off(ROM_INT11)});
    set_vector(0x12, Far{ROM_SEG, rom_off(ROM_INT12)});
    set_vector(0x15, Far{ROM_SEG, rom_off(ROM_INT15)});
    set_vector(0x1A, Far{ROM_SEG, rom_off(ROM_INT1A)});
    set_vector(0x2F, Far{ROM_SEG, rom_off(ROM_INT2F)});
    set_vector(0x67, Far{ROM_SEG, rom_off(ROM_INT67)});
    set_vector(0x29, Far{ROM_SEG, rom_off(ROM_INT29)});
    set_vector(0x16, Far{ROM_SEG, rom_off(ROM_INT16)});
    set_vector(0x20, Far{ROM_SEG, rom_off(ROM_INT20)});
    set_vector(0x21, Far{ROM_SEG, rom_off(ROM_INT21)});
    set_vector(0x23, Far{ROM_SEG, rom_off(ROM_CTRLC_DEFAULT)});
    const uint8_t to_cpm[5] = {0xEA, uint8_t(rom_off(ROM_CPM)), uint8_t(rom_off(ROM_CPM) >> 8), uint8_t(ROM_SEG),
                               uint8_t(ROM_SEG >> 8)};
    write(0x000C0, to_cpm, sizeof to_cpm);    // over vectors 30h and 31h, as DOS puts it
    write(0x1000C0, to_cpm, sizeof to_cpm);   // F01D:FEF0 in the HMA
    set_vector(0x24, Far{ROM_SEG, rom_off(ROM_CRITICAL_DEFAULT)});
    // PC identification at F000:FFFE, BIOS data area.
    write8(0xF000, 0xFFFE, 0xFC);
    write16(BDA_SEG, BDA_MEMORY_KB, uint16_t(cfg_.conventional_kb));
    write16(BDA_SEG, KB_HEAD, KB_START);
    write16(BDA_SEG, KB_TAIL, KB_START);
    write16(BDA_SEG, BDA_KB_START, KB_START);
    write16(BDA_SEG, BDA_KB_END, KB_END);
    dos_->boot();
}

// ---- hooks -------------------------------------------------------------------

void Machine::hook_intr(uc_struct* uc, uint32_t intno, void* user) {
    // Deliver the interrupt as a real-mode CPU does: FLAGS, CS, IP onto the
    // stack, IF and TF cleared, CS:IP from the vector table.
    auto* m = static_cast<Machine*>(user);
    uint32_t eip = 0, eflags = 0;
    uint16_t cs = 0, ss = 0;
    uint32_t esp = 0;
    uc_reg_read(uc, UC_X86_REG_EIP, &eip);
    uc_reg_read(uc, UC_X86_REG_EFLAGS, &eflags);
    uc_reg_read(uc, UC_X86_REG_CS, &cs);
    uc_reg_read(uc, UC_X86_REG_SS, &ss);
    uc_reg_read(uc, UC_X86_REG_ESP, &esp);
    uint16_t sp = uint16_t(esp);
    sp -= 2; m->write16(ss, sp, uint16_t(eflags));
    sp -= 2; m->write16(ss, sp, cs);
    sp -= 2; m->write16(ss, sp, uint16_t(eip));
    esp = (esp & 0xFFFF0000u) | sp;
    uc_reg_write(uc, UC_X86_REG_ESP, &esp);
    eflags &= ~0x300u;
    uc_reg_write(uc, UC_X86_REG_EFLAGS, &eflags);
    if (m->cfg_.trace_dos && intno != 0x21 && intno >= 0x10)
        std::fprintf(stderr, "INT %02X AX=%04X from %s\n", intno, m->reg16(UC_X86_REG_AX),
                     m->where(cs, uint16_t(eip - 2)).c_str());
    const Far v = m->vector(uint8_t(intno));
    uint16_t ncs = v.seg;
    uint32_t nip = v.off;
    uc_reg_write(uc, UC_X86_REG_CS, &ncs);
    uc_reg_write(uc, UC_X86_REG_EIP, &nip);
}

void Machine::hook_rom(uc_struct*, uint64_t address, uint32_t, void* user) {
    auto* m = static_cast<Machine*>(user);
    const uint16_t off = uint16_t(address - (uint32_t(ROM_SEG) << 4));
    if (m->read8(ROM_SEG, off) != 0x90) return;
    m->hook_address_ = uint32_t(address);
    try {
        if (off >= FAULT_OFF && off < FAULT_OFF + 4 * FAULTS) {
            const unsigned n = (off - FAULT_OFF) / 4;
            const uint16_t ss = m->reg16(UC_X86_REG_SS), sp = m->reg16(UC_X86_REG_SP);
            const uint16_t ip = m->read16(ss, sp), cs = m->read16(ss, uint16_t(sp + 2));
            m->fail("CPU exception " + std::to_string(n) + " (" + exception_name(n) + ") at " + m->where(cs, ip));
            return;
        }
        switch (off / 16) {
        case ROM_INT21: m->dos_->int21(); break;
        case ROM_INT20: {
            // INT 20h: terminate, as 4C00h.
            m->dos_->terminate(0, 0);
            break;
        }
        case ROM_INT16: m->dos_->int16(); break;
        case ROM_RESUME: m->dos_->on_resume(); break;
        case ROM_INT29:
            m->out(std::string(1, char(m->reg16(UC_X86_REG_AX) & 0xFF)));
            break;
        case ROM_INT10: m->dos_->int10(); break;
        case ROM_CPM: m->dos_->cpm_entry(); break;
        case ROM_CASE_MAP: {
            const uint16_t ax = m->reg16(UC_X86_REG_AX);
            m->set16(UC_X86_REG_AX, uint16_t((ax & 0xFF00) | m->dos_->upper_char(uint8_t(ax))));
            break;
        }
        case ROM_INT11: case ROM_INT12: case ROM_INT15: case ROM_INT1A: case ROM_INT2F: case ROM_INT67:
            m->dos_->bios(RomId(off / 16));
            break;
        default: break;
        }
    } catch (const NotModelled& e) {
        m->fail(e.what(), true);
    } catch (const MachineError& e) {
        m->fail(e.what());
    } catch (const std::exception& e) {
        m->fail(std::string("model error: ") + e.what());
    }
}

void Machine::hook_block(uc_struct*, uint64_t address, uint32_t, void* user) {
    auto* m = static_cast<Machine*>(user);
    ++m->blocks_;
    if ((m->blocks_ & 0xFFF) == 0) m->dos_->clock_tick();
    if (m->budget_left_ == 0) return;
    if (--m->budget_left_ == 0) {
        // In a hook EIP may read as the linear address: the block's own
        // address gives the IP.
        const Regs r = m->regs();
        m->fail("instruction budget exhausted (" + std::to_string(m->cfg_.block_budget) +
                " blocks): runaway at " + m->where(r.cs, uint32_t(address - (uint64_t(r.cs) << 4)) & 0xFFFF));
    }
}

void Machine::hook_break(uc_struct* uc, uint64_t address, uint32_t, void* user) {
    auto* m = static_cast<Machine*>(user);
    if (address != m->breakpoint_) return;
    m->at_breakpoint_ = true;
    m->hook_address_ = uint32_t(address);
    uc_emu_stop(uc);
}

void Machine::hook_count(uc_struct*, uint64_t, uint32_t, void* user) {
    ++static_cast<Machine*>(user)->instructions_;
}

void Machine::count_instructions(bool on) {
    if (on == (count_hook_ != 0)) return;
    if (on) {
        uc_hook h = 0;
        uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Machine::hook_count), this, 1, 0);
        count_hook_ = h;
    } else {
        uc_hook_del(uc_, uc_hook(count_hook_));
        count_hook_ = 0;
    }
    // Code translated before is without (or with) the hook: translate again.
    uc_ctl_remove_cache(uc_, 0, MEMORY_SIZE);
}

void Machine::exec_loaded() {
    if (stop_at_child_) request_stop();
}

void Machine::request_stop() {
    stop_requested_ = true;
    uc_emu_stop(uc_);
}

void Machine::fail(const std::string& why, bool not_modelled) {
    if (stop_message_.empty()) {
        stop_message_ = why;
        stop_not_modelled_ = not_modelled;
    }
    uc_emu_stop(uc_);
}

// ---- running -----------------------------------------------------------------

uint32_t Machine::execute(uint32_t breakpoint) {
    uc_hook bh = 0;
    breakpoint_ = breakpoint;
    at_breakpoint_ = false;
    if (breakpoint != 0xFFFFFFFF) {
        uc_hook_add(uc_, &bh, UC_HOOK_CODE, reinterpret_cast<void*>(&Machine::hook_break), this,
                    breakpoint, breakpoint);
        uc_ctl_remove_cache(uc_, breakpoint, breakpoint + 1);
    }
    struct Unhook {
        uc_struct* uc; uc_hook h; uint32_t a;
        ~Unhook() {
            if (h) { uc_hook_del(uc, h); uc_ctl_remove_cache(uc, a, a + 1); }
        }
    } unhook{uc_, bh, breakpoint};

    const Regs r = regs();
    const uint64_t begin = (uint64_t(r.cs) << 4) + (r.eip & 0xFFFF);
    const uc_err err = uc_emu_start(uc_, begin, NEVER, 0, 0);
    if (!stop_message_.empty()) {
        std::string msg;
        msg.swap(stop_message_);
        if (stop_not_modelled_) {
            stop_not_modelled_ = false;
            throw NotModelled(msg);
        }
        throw MachineError(msg);
    }
    // After a stop from a hook unicorn 2.0 leaves EIP holding the linear
    // address; put back CS-relative IP: the breakpoint's instruction has
    // not run, and a ROM stub goes on after its hooked NOP.
    auto fix_ip = [this](uint32_t linear) {
        const uint32_t ip = linear - (uint32_t(reg16(UC_X86_REG_CS)) << 4);
        uc_reg_write(uc_, UC_X86_REG_EIP, &ip);
    };
    if (at_breakpoint_) {
        fix_ip(breakpoint);
        return breakpoint;
    }
    if (stop_requested_) {
        stop_requested_ = false;
        fix_ip(hook_address_ + 1);
        return STOPPED;
    }
    const Regs after = regs();
    if (err != UC_ERR_OK) {
        throw MachineError(std::string("CPU stopped: ") + uc_strerror(err) + " at " + where(after.cs, after.eip));
    }
    const uint32_t lin = (uint32_t(after.cs) << 4) + uint16_t(after.eip);
    if (read(lin - 1, 1)[0] == 0xF4) return lin;
    throw MachineError("emulation stopped unexpectedly at " + where(after.cs, after.eip));
}

std::string Machine::where(uint16_t cs, uint32_t ip) const {
    std::string s = hex4(cs) + ":" + hex4(ip);
    if (syms_ && !image_start_.empty()) {
        std::vector<uint8_t> here = read((uint32_t(cs) << 4) + 0x100, image_start_.size());
        if (here.size() > 3) here[3] = image_start_[3];  // 0103h: OptionFlags, changed by the run
        if (here == image_start_) {
            const std::string name = syms_->describe(uint16_t(ip));
            if (!name.empty()) s += " in " + name;
        }
    }
    return s;
}

void Machine::attach_symbols(const ElfSymbols* syms, const std::vector<uint8_t>& image_start) {
    syms_ = syms;
    image_start_ = image_start;
    guard_.reset();
    if (cfg_.guard_writes && syms && WriteGuard::is_kestrane(*syms))
        guard_ = std::make_unique<WriteGuard>(*this, *syms, image_start);
}

// ---- registers and memory ---------------------------------------------------

uint16_t Machine::reg16(int r) const {
    uint32_t v = 0;
    uc_reg_read(uc_, r, &v);
    return uint16_t(v);
}

void Machine::set16(int r, uint16_t v) {
    if (r == UC_X86_REG_SP) {
        uint32_t esp = v;  // compiled code and DOS both want ESP's top half 0
        uc_reg_write(uc_, UC_X86_REG_ESP, &esp);
        return;
    }
    uc_reg_write(uc_, r, &v);
}

Regs Machine::regs() const {
    Regs r;
    uc_reg_read(uc_, UC_X86_REG_EAX, &r.eax);
    uc_reg_read(uc_, UC_X86_REG_EBX, &r.ebx);
    uc_reg_read(uc_, UC_X86_REG_ECX, &r.ecx);
    uc_reg_read(uc_, UC_X86_REG_EDX, &r.edx);
    uc_reg_read(uc_, UC_X86_REG_ESI, &r.esi);
    uc_reg_read(uc_, UC_X86_REG_EDI, &r.edi);
    uc_reg_read(uc_, UC_X86_REG_EBP, &r.ebp);
    uc_reg_read(uc_, UC_X86_REG_ESP, &r.esp);
    uc_reg_read(uc_, UC_X86_REG_EIP, &r.eip);
    uc_reg_read(uc_, UC_X86_REG_EFLAGS, &r.eflags);
    r.cs = reg16(UC_X86_REG_CS);
    r.ds = reg16(UC_X86_REG_DS);
    r.es = reg16(UC_X86_REG_ES);
    r.ss = reg16(UC_X86_REG_SS);
    r.fs = reg16(UC_X86_REG_FS);
    r.gs = reg16(UC_X86_REG_GS);
    return r;
}

void Machine::set_regs(const Regs& r) {
    uc_reg_write(uc_, UC_X86_REG_EAX, &r.eax);
    uc_reg_write(uc_, UC_X86_REG_EBX, &r.ebx);
    uc_reg_write(uc_, UC_X86_REG_ECX, &r.ecx);
    uc_reg_write(uc_, UC_X86_REG_EDX, &r.edx);
    uc_reg_write(uc_, UC_X86_REG_ESI, &r.esi);
    uc_reg_write(uc_, UC_X86_REG_EDI, &r.edi);
    uc_reg_write(uc_, UC_X86_REG_EBP, &r.ebp);
    uc_reg_write(uc_, UC_X86_REG_ESP, &r.esp);
    uc_reg_write(uc_, UC_X86_REG_EFLAGS, &r.eflags);
    set16(UC_X86_REG_CS, r.cs);
    set16(UC_X86_REG_DS, r.ds);
    set16(UC_X86_REG_ES, r.es);
    set16(UC_X86_REG_SS, r.ss);
    set16(UC_X86_REG_FS, r.fs);
    set16(UC_X86_REG_GS, r.gs);
    uc_reg_write(uc_, UC_X86_REG_EIP, &r.eip);
}

void Machine::read(uint32_t linear, void* to, size_t n) const {
    if (n && (linear >= MEMORY_SIZE || n > MEMORY_SIZE - linear))
        throw MachineError("read outside memory at linear " + std::to_string(linear));
    if (n) uc_mem_read(uc_, linear, to, n);
}

void Machine::write(uint32_t linear, const void* data, size_t n) {
    if (n && (linear >= MEMORY_SIZE || n > MEMORY_SIZE - linear))
        throw MachineError("write outside memory at linear " + std::to_string(linear));
    if (!n) return;
    uc_mem_write(uc_, linear, data, n);
    // Code that already ran there must be translated again.
    uc_ctl_remove_cache(uc_, linear, linear + n);
}

void Machine::out(const std::string& s) {
    transcript_ += s;
    if (cfg_.echo) {
        std::fwrite(s.data(), 1, s.size(), stdout);
        std::fflush(stdout);
    }
}

}  // namespace kdos
