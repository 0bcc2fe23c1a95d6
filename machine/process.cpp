// Processes: PSPs, the resident shell, EXEC 4B00h/4B01h of .COM and MZ
// .EXE files, and terminate (4Ch, 00h, INT 20h, 31h) as DOS does it.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "dos.h"

namespace kdos {

namespace {

// The shell's block: PSP, code at 100h, EXEC parameter block, tail, FCBs,
// the program name and a stack up to 400h.
enum : uint16_t {
    SHELL_PARAS = 0x40,
    SHELL_CODE = 0x100,
    SHELL_BLOCK = 0x140,
    SHELL_TAIL = 0x160,
    SHELL_FCB1 = 0x1E0,
    SHELL_FCB2 = 0x1F0,
    SHELL_NAME = 0x200,
    SHELL_STACK = 0x400,
    SHELL_DONE = 0x112,    // just past the HLT after 4Dh
    SHELL_FAILED = 0x113,  // just past the HLT when EXEC failed
};

const uint8_t SHELL_CODE_BYTES[] = {
    0xB8, 0x00, 0x4B,  // mov ax,4B00h
    0xBA, 0x00, 0x02,  // mov dx,SHELL_NAME
    0xBB, 0x40, 0x01,  // mov bx,SHELL_BLOCK
    0xCD, 0x21,        // int 21h
    0x72, 0x05,        // jc failed
    0xB4, 0x4D,        // mov ah,4Dh
    0xCD, 0x21,        // int 21h
    0xF4,              // hlt: the child ended, AX = its return code
    0xF4,              // failed: hlt, AX = EXEC's error
};

constexpr uint16_t SHELL_SI = 0x5151, SHELL_DI = 0xD1D1, SHELL_BP = 0xB0B0, SHELL_CX = 0xC1C1;

}  // namespace

void Dos::setup_psp(uint16_t psp, uint16_t parent, uint16_t top, uint16_t env) {
    for (uint16_t i = 0; i < 0x100; ++i) wr8(psp, i, 0);
    wr16(psp, 0x00, 0x20CD);
    wr16(psp, 0x02, top);
    const uint8_t cpm[5] = {0x9A, 0xF0, 0xFE, 0x1D, 0xF0};  // far call into DOS, CP/M style
    for (int i = 0; i < 5; ++i) wr8(psp, uint16_t(5 + i), cpm[i]);
    const Far v22 = m.vector(0x22), v23 = m.vector(0x23), v24 = m.vector(0x24);
    wr16(psp, 0x0A, v22.off); wr16(psp, 0x0C, v22.seg);
    wr16(psp, 0x0E, v23.off); wr16(psp, 0x10, v23.seg);
    wr16(psp, 0x12, v24.off); wr16(psp, 0x14, v24.seg);
    wr16(psp, 0x16, parent);
    for (uint16_t i = 0; i < 20; ++i) wr8(psp, uint16_t(0x18 + i), 0xFF);
    wr16(psp, 0x2C, env);
    wr16(psp, 0x32, 20);
    wr16(psp, 0x34, 0x18);
    wr16(psp, 0x36, psp);
    wr16(psp, 0x38, 0xFFFF);
    wr16(psp, 0x3A, 0xFFFF);
    if (true_version() % 256 >= 5) wr16(psp, 0x40, uint16_t(m.cfg_.dos_major | (m.cfg_.dos_minor << 8)));
    wr8(psp, 0x50, 0xCD); wr8(psp, 0x51, 0x21); wr8(psp, 0x52, 0xCB);
    for (uint16_t f : {uint16_t(0x5C), uint16_t(0x6C)})
        for (uint16_t i = 1; i < 12; ++i) wr8(psp, uint16_t(f + i), ' ');
    wr8(psp, 0x81, 0x0D);
}

uint16_t Dos::copy_environment(uint16_t src, const std::string& path, uint16_t owner, uint16_t* err) {
    std::vector<uint8_t> text;
    if (src) {
        for (uint16_t i = 0; i < 0x8000; ++i) {
            text.push_back(rd8(src, i));
            if (i > 0 && text[i] == 0 && text[i - 1] == 0) break;
            if (i == 0 && text[0] == 0) break;  // no strings: the empty string alone
        }
    } else {
        text = {0};
    }
    if (true_version() % 256 >= 3) {
        text.push_back(1);
        text.push_back(0);
        for (char ch : path) text.push_back(uint8_t(ch));
        text.push_back(0);
    }
    const uint16_t paras = uint16_t((text.size() + 15) / 16);
    uint16_t largest = 0;
    const uint32_t res = alloc(paras, owner, &largest, strategy);
    if (res & 0x10000) { *err = 8; return 0; }
    const uint16_t seg = uint16_t(res);
    m.write(uint32_t(seg) << 4, text.data(), text.size());
    *err = 0;
    return seg;
}

void Dos::build_shell() {
    const Config& cfg = m.cfg_;
    const uint16_t top = m.memory_top();
    // DOS's own first block, then free memory up to the memory top (or to
    // the MCB at top-1 that spans the video area into upper memory).
    make_mcb(FIRST_MCB_SEG, 'M', 8, 0x10);
    wr8(FIRST_MCB_SEG, 8, 'S'); wr8(FIRST_MCB_SEG, 9, 'D');
    const uint16_t free_mcb = FIRST_MCB_SEG + 0x11;
    const uint16_t conv_end = cfg.umbs.empty() ? top : uint16_t(top - 1);
    make_mcb(free_mcb, cfg.umbs.empty() ? 'Z' : 'M', 0, uint16_t(conv_end - free_mcb - 1));
    if (!cfg.umbs.empty()) {
        make_mcb(uint16_t(top - 1), 'M', 8, uint16_t(cfg.umbs[0].seg - top));
        wr8(uint16_t(top - 1), 8, 'S'); wr8(uint16_t(top - 1), 9, 'C');
        for (size_t i = 0; i < cfg.umbs.size(); ++i) {
            const UmbRegion& u = cfg.umbs[i];
            if (i + 1 < cfg.umbs.size()) {
                const uint16_t gap_mcb = uint16_t(u.seg + u.paras - 1);
                make_mcb(u.seg, 'M', 0, uint16_t(u.paras - 2));
                make_mcb(gap_mcb, 'M', 8, uint16_t(cfg.umbs[i + 1].seg - gap_mcb - 1));
                wr8(gap_mcb, 8, 'S'); wr8(gap_mcb, 9, 'C');
            } else {
                make_mcb(u.seg, 'Z', 0, uint16_t(u.paras - 1));
            }
        }
        umb_linked = true;
        if (!cfg.umb_linked) set_umb_link(false);
    }

    uint16_t largest = 0;
    uint16_t psp = 0, env = 0;
    if (cfg.startup_shell) {
        // DOS's start-up process: high in memory, no environment, and the
        // start-up text in a DOS block just below its PSP.
        psp = uint16_t(alloc(SHELL_PARAS, 8, &largest, 2));
        const uint16_t need = uint16_t((cfg.startup_text_offset + cfg.startup_text.size() + 15) / 16 + 1);
        startup_block = uint16_t(alloc(need, 8, &largest, 2));
        m.write((uint32_t(startup_block) << 4) + cfg.startup_text_offset, cfg.startup_text.data(),
                cfg.startup_text.size());
    } else {
        psp = uint16_t(alloc(SHELL_PARAS, 8, &largest, 0));
        std::vector<uint8_t> text;
        for (const std::string& s : cfg.env) {
            text.insert(text.end(), s.begin(), s.end());
            text.push_back(0);
        }
        if (cfg.env.empty()) text.push_back(0);
        text.push_back(0);
        const std::string self = "C:\\COMMAND.COM";
        text.push_back(1); text.push_back(0);
        text.insert(text.end(), self.begin(), self.end());
        text.push_back(0);
        const uint16_t paras = uint16_t(std::max<size_t>((text.size() + 15) / 16, 0x0A));
        env = uint16_t(alloc(paras, psp, &largest, 0));
        m.write(uint32_t(env) << 4, text.data(), text.size());
    }
    wr16(uint16_t(psp - 1), 1, psp);
    const char* name = "COMMAND";
    for (int i = 0; name[i]; ++i) wr8(uint16_t(psp - 1), uint16_t(8 + i), uint8_t(name[i]));
    m.shell_psp_ = psp;
    m.set_vector(0x22, Far{psp, SHELL_DONE - 1});
    setup_psp(psp, psp, top, env);
    for (uint16_t i = 0; i < 5; ++i) wr8(psp, uint16_t(0x18 + i), i == 3 ? 0 : (i == 4 ? 2 : 1));
    if (!cfg.stdin_file.empty()) redirect_input(psp, cfg.stdin_file);
    m.write((uint32_t(psp) << 4) + SHELL_CODE, SHELL_CODE_BYTES, sizeof SHELL_CODE_BYTES);
    current_psp = psp;
    m.dta_ = Far{psp, 0x80};
}

void Dos::shell_exec(const std::string& program, const std::string& args) {
    const uint16_t s = m.shell_psp_;
    if (program.size() > 127) throw MachineError("program name too long: " + program);
    std::string name = program;
    for (size_t i = 0; i < 128; ++i) wr8(s, uint16_t(SHELL_NAME + i), i < name.size() ? uint8_t(name[i]) : 0);
    // The command tail as a command interpreter makes it: a blank, then the
    // arguments; FCBs parsed from it as with 2901h.
    std::string tail = args.empty() ? std::string() : " " + args;
    if (tail.size() > 126) tail.resize(126);
    wr8(s, SHELL_TAIL, uint8_t(tail.size()));
    for (size_t i = 0; i < tail.size(); ++i) wr8(s, uint16_t(SHELL_TAIL + 1 + i), uint8_t(tail[i]));
    wr8(s, uint16_t(SHELL_TAIL + 1 + tail.size()), 0x0D);
    for (uint16_t i = 0; i < 32; ++i) wr8(s, uint16_t(SHELL_FCB1 + i), 0);
    uint16_t si = SHELL_TAIL + 1;
    parse_fcb(s, si, s, SHELL_FCB1, 1);
    parse_fcb(s, si, s, SHELL_FCB2, 1);
    wr16(s, SHELL_BLOCK + 0x00, 0);
    wr16(s, SHELL_BLOCK + 0x02, SHELL_TAIL); wr16(s, SHELL_BLOCK + 0x04, s);
    wr16(s, SHELL_BLOCK + 0x06, SHELL_FCB1); wr16(s, SHELL_BLOCK + 0x08, s);
    wr16(s, SHELL_BLOCK + 0x0A, SHELL_FCB2); wr16(s, SHELL_BLOCK + 0x0C, s);
    Regs r;
    r.cs = r.ds = r.es = r.ss = s;
    r.eip = SHELL_CODE;
    r.esp = SHELL_STACK;
    r.ecx = SHELL_CX; r.esi = SHELL_SI; r.edi = SHELL_DI; r.ebp = SHELL_BP;
    r.eflags = 0x0202;
    m.set_regs(r);
    current_psp = s;
}

namespace {

std::string base_name(const std::string& path) {
    std::string n = path.substr(path.find_last_of("\\:") == std::string::npos ? 0 : path.find_last_of("\\:") + 1);
    const size_t dot = n.find('.');
    if (dot != std::string::npos) n.resize(dot);
    return n.substr(0, 8);
}

}  // namespace

Outcome Dos::exec(Call& c) {
    Frame& r = c.r;
    const uint8_t mode = r.al();
    if (mode != 0 && mode != 1) { c.carry = true; r.ax = 1; return Outcome::Done; }
    const std::string name = rdz(r.ds, r.dx);
    uint16_t err = 0;
    int drive = -1;
    std::string canonical;
    const std::string host = host_path(name, &err, &drive, &canonical);
    if (drive >= 0 && drive_exists(drive) && !drive_ready(drive)) return critical_error(c, drive);
    if (err) { c.carry = true; r.ax = err; return Outcome::Done; }
    std::ifstream in(host, std::ios::binary);
    if (!in) { c.carry = true; r.ax = 2; return Outcome::Done; }
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    const bool mz = file.size() >= 0x1C && ((file[0] == 'M' && file[1] == 'Z') || (file[0] == 'Z' && file[1] == 'M'));
    auto w = [&](size_t o) { return uint16_t(file[o] | (file[o + 1] << 8)); };
    uint32_t load_bytes = 0, hdr_bytes = 0;
    uint32_t min_paras = 0, max_paras = 0;
    if (mz) {
        const uint32_t pages = w(4), last = w(2);
        hdr_bytes = uint32_t(w(8)) * 16;
        uint32_t total = pages * 512;
        if (last) total -= 512 - last;
        if (total > file.size()) total = uint32_t(file.size());
        if (hdr_bytes > total) { c.carry = true; r.ax = 0x0B; return Outcome::Done; }
        load_bytes = total - hdr_bytes;
        // DOS sizes the load module by whole 512-byte pages; only the read
        // stops at the last page's byte count.
        const uint32_t load_paras = pages * 32 > w(8) ? pages * 32 - w(8) : (load_bytes + 15) / 16;
        min_paras = 0x10 + load_paras + w(0x0A);
        max_paras = std::min<uint32_t>(0xFFFF, 0x10 + load_paras + w(0x0C));
        if (max_paras < min_paras) max_paras = min_paras;
        if (min_paras > 0xFFFF) { c.carry = true; r.ax = 8; return Outcome::Done; }
    } else {
        load_bytes = uint32_t(file.size());
        if (load_bytes > 0xFF00 - 2) { c.carry = true; r.ax = 8; return Outcome::Done; }
        // DOS loads a .COM only where the PSP, the program and a stack of
        // at least 256 bytes fit (the DOS calls of the program run on that
        // stack); a smaller block is error 8.
        min_paras = (0x100 + load_bytes + 0x100 + 15) / 16;
        max_paras = 0xFFFF;
    }

    // Parameter block.
    const uint16_t pbs = r.es, pbo = r.bx;
    const uint16_t env_src = rd16(pbs, pbo) ? rd16(pbs, pbo) : rd16(current_psp, 0x2C);
    const Far tail{rd16(pbs, uint16_t(pbo + 4)), rd16(pbs, uint16_t(pbo + 2))};
    const Far fcb1{rd16(pbs, uint16_t(pbo + 8)), rd16(pbs, uint16_t(pbo + 6))};
    const Far fcb2{rd16(pbs, uint16_t(pbo + 12)), rd16(pbs, uint16_t(pbo + 10))};

    uint16_t env = copy_environment(env_src, canonical, current_psp, &err);
    if (err) { c.carry = true; r.ax = err; return Outcome::Done; }
    uint16_t largest = 0;
    alloc(0xFFFF, 0, &largest, strategy);
    if (largest < min_paras) {
        free_block(env);
        c.carry = true; r.ax = 8; r.bx = largest;
        return Outcome::Done;
    }
    const uint16_t size = uint16_t(std::min<uint32_t>(largest, max_paras));
    const uint32_t got = alloc(size, 0, &largest, strategy);
    if (got & 0x10000) {
        free_block(env);
        c.carry = true; r.ax = 8;
        return Outcome::Done;
    }
    const uint16_t psp = uint16_t(got);
    wr16(uint16_t(psp - 1), 1, psp);
    wr16(uint16_t(env - 1), 1, psp);
    if (true_version() % 256 >= 4) {
        const std::string b = base_name(canonical);
        for (uint16_t i = 0; i < 8; ++i) wr8(uint16_t(psp - 1), uint16_t(8 + i), i < b.size() ? uint8_t(b[i]) : 0);
    }

    // Load the image.
    uint16_t cs, ip, ss, sp;
    if (mz) {
        const uint16_t start = uint16_t(psp + 0x10);
        m.write(uint32_t(start) << 4, file.data() + hdr_bytes, load_bytes);
        const uint16_t count = w(6), table = w(0x18);
        for (uint16_t i = 0; i < count; ++i) {
            const size_t e = table + size_t(i) * 4;
            if (e + 4 > file.size()) break;
            const uint16_t ro = w(e), rs = uint16_t(w(e + 2) + start);
            wr16(rs, ro, uint16_t(rd16(rs, ro) + start));
        }
        cs = uint16_t(w(0x16) + start); ip = w(0x14);
        ss = uint16_t(w(0x0E) + start); sp = w(0x10);
    } else {
        m.write((uint32_t(psp) << 4) + 0x100, file.data(), load_bytes);
        cs = ss = psp; ip = 0x100;
        sp = size >= 0x1000 ? 0xFFFE : uint16_t(size * 16 - 2);
        wr16(ss, sp, 0);
    }

    // The PSP.
    const uint16_t parent = current_psp;
    setup_psp(psp, parent, uint16_t(psp + size), env);
    const uint16_t ret_ip = rd16(c.ss, c.user_sp), ret_cs = rd16(c.ss, uint16_t(c.user_sp + 2));
    m.set_vector(0x22, Far{ret_cs, ret_ip});
    wr16(psp, 0x0A, ret_ip); wr16(psp, 0x0C, ret_cs);
    inherit_handles(parent, psp);
    const auto sv = m.cfg_.setver.find(upper(base_name(canonical)));
    if (sv != m.cfg_.setver.end() && true_version() % 256 >= 5) wr16(psp, 0x40, sv->second);
    for (uint16_t i = 0; i < 16; ++i) wr8(psp, uint16_t(0x5C + i), rd8(fcb1.seg, uint16_t(fcb1.off + i)));
    for (uint16_t i = 0; i < 16; ++i) wr8(psp, uint16_t(0x6C + i), rd8(fcb2.seg, uint16_t(fcb2.off + i)));
    for (uint16_t i = 0; i < 128; ++i) wr8(psp, uint16_t(0x80 + i), rd8(tail.seg, uint16_t(tail.off + i)));
    auto bad_drive = [&](uint8_t d) { return d != 0 && !drive_exists(d - 1); };
    const uint16_t ax = uint16_t((bad_drive(rd8(psp, 0x5C)) ? 0xFF : 0) | (bad_drive(rd8(psp, 0x6C)) ? 0xFF00 : 0));
    wr16(psp, 0x2E, sp);
    wr16(psp, 0x30, ss);
    m.dta_ = Far{psp, 0x80};
    current_psp = psp;

    if (mode == 1) {
        sp = uint16_t(sp - 2);
        wr16(ss, sp, ax);
        wr16(pbs, uint16_t(pbo + 0x0E), sp);
        wr16(pbs, uint16_t(pbo + 0x10), ss);
        wr16(pbs, uint16_t(pbo + 0x12), ip);
        wr16(pbs, uint16_t(pbo + 0x14), cs);
        m.last_exec_ = Far{cs, ip};
        m.exec_psp_ = psp;
        if (m.stop_at_child_) m.request_stop();
        return Outcome::Done;
    }
    // Start the child: the ROM stub's IRET takes this frame.
    Regs nr;
    nr.eax = ax; nr.ebx = 0; nr.ecx = 0x00FF; nr.edx = psp;
    nr.esi = ip; nr.edi = sp; nr.ebp = 0x091C;
    nr.ds = nr.es = psp;
    nr.ss = ss;
    nr.fs = nr.gs = 0;
    const uint16_t fsp = uint16_t(sp - 6);
    wr16(ss, fsp, ip);
    wr16(ss, uint16_t(fsp + 2), cs);
    wr16(ss, uint16_t(fsp + 4), 0x0202);
    nr.esp = fsp;
    nr.cs = m.regs().cs;
    nr.eip = m.regs().eip;
    nr.eflags = m.regs().eflags;
    m.set_regs(nr);
    m.last_exec_ = Far{cs, ip};
    m.exec_psp_ = psp;
    if (m.stop_at_child_) m.request_stop();
    return Outcome::Redirected;
}

void Dos::terminate(uint8_t code, uint8_t type) {
    const uint16_t psp = current_psp;
    const uint16_t parent = rd16(psp, 0x16);
    if (parent == psp || psp == 0) {
        char b[80];
        std::snprintf(b, sizeof b, "the root process (PSP %04X) terminated with code %02X", psp, code);
        throw MachineError(b);
    }
    m.set_vector(0x22, Far{rd16(psp, 0x0C), rd16(psp, 0x0A)});
    m.set_vector(0x23, Far{rd16(psp, 0x10), rd16(psp, 0x0E)});
    m.set_vector(0x24, Far{rd16(psp, 0x14), rd16(psp, 0x12)});
    if (type != 3) {
        close_all(psp);
        free_owned_by(psp);
    }
    last_return = uint16_t((type << 8) | code);
    current_psp = parent;
    const uint16_t ss = rd16(parent, 0x30);
    uint16_t sp = rd16(parent, 0x2E);
    uint16_t w[9];
    for (int i = 0; i < 9; ++i) w[i] = rd16(ss, uint16_t(sp + 2 * i));
    sp = uint16_t(sp + 18);
    const Far t = m.vector(0x22);
    wr16(ss, sp, t.off);
    wr16(ss, uint16_t(sp + 2), t.seg);
    Regs r = m.regs();
    auto low = [](uint32_t& reg, uint16_t v) { reg = (reg & 0xFFFF0000u) | v; };
    low(r.eax, w[0]); low(r.ebx, w[1]); low(r.ecx, w[2]); low(r.edx, w[3]);
    low(r.esi, w[4]); low(r.edi, w[5]); low(r.ebp, w[6]);
    r.ds = w[7]; r.es = w[8];
    r.ss = ss;
    r.esp = sp;
    m.set_regs(r);
    m.dta_ = Far{parent, 0x80};
    resume.clear();  // a handler that ended its program never returns into DOS
}

// ---- Machine: running programs ---------------------------------------------------

RunResult Machine::run(const std::string& program, const std::string& args) {
    start_impl(program, args, false);
    return finish();
}

bool Machine::start(const std::string& program, const std::string& args) {
    return start_impl(program, args, true);
}

bool Machine::start_impl(const std::string& program, const std::string& args, bool stop) {
    if (started_) throw MachineError("a program was already started on this machine");
    started_ = true;
    result_ = RunResult();
    budget_left_ = cfg_.block_budget;
    dos_->shell_exec(program, args);
    if (!stop) return true;
    return run_to_loaded_child();
}

bool Machine::run_to_loaded_child() {
    stop_at_child_ = true;
    while (!finished_) {
        const uint32_t at = execute();
        if (at != STOPPED) {
            shell_halt(at);
            break;
        }
        // EXEC has loaded a program: run on to its first instruction (at
        // once after 4B00h; after 4B01h whenever control gets there).
        stop_at_child_ = false;
        const uint32_t entry = last_exec_.linear();
        const uint32_t got = run_to(entry) ? entry : 0;
        if (got != entry) return false;
        child_regs_ = regs();
        child_psp_ = exec_psp_;
        return true;
    }
    stop_at_child_ = false;
    return false;
}

bool Machine::shell_halt(uint32_t at) {
    const uint32_t base = uint32_t(shell_psp_) << 4;
    if (at != base + SHELL_DONE && at != base + SHELL_FAILED) {
        const Regs r = regs();
        throw MachineError("HLT executed at " + where(r.cs, uint16_t(r.eip - 1)));
    }
    const Regs r = regs();
    result_.shell_regs = r;
    if (at == base + SHELL_FAILED) {
        result_.exec_failed = true;
        result_.exec_error = r.ax();
    } else {
        result_.exit_code = uint8_t(r.ax());
        result_.exit_type = uint8_t(r.ax() >> 8);
    }
    finished_ = true;
    return true;
}

RunResult Machine::finish() {
    while (!finished_) {
        const uint32_t at = execute();
        if (at == STOPPED) continue;
        shell_halt(at);
    }
    return result_;
}

bool Machine::run_to(uint32_t linear) {
    while (!finished_) {
        const uint32_t at = execute(linear);
        if (at == linear && at_breakpoint_) return true;
        if (at == STOPPED) continue;
        shell_halt(at);
    }
    return false;
}

}  // namespace kdos
