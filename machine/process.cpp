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
    // The block is 40h paragraphs, 400h bytes, so SHELL_STACK is the first offset past its end and
    // the first push lands at 3FEh.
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

// Hand-assembled for offset 100h. The jc at 10Bh jumps 5 bytes on from 10Dh to 112h, so success
// halts at 111h and failure at 112h. Those two stops are what SHELL_DONE and SHELL_FAILED tell
// apart; a change in the length of this code, or in SHELL_NAME or SHELL_BLOCK, has to be carried
// over to the other side.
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

// The shell's own code leaves these four registers alone, so the register set saved when it halts
// shows what EXEC and the child did to them.
constexpr uint16_t SHELL_SI = 0x5151, SHELL_DI = 0xD1D1, SHELL_BP = 0xB0B0, SHELL_CX = 0xC1C1;

}  // namespace

// Fills a PSP in a block that is already allocated. The terminate, Ctrl-C and critical error
// fields are taken from the vectors in force at the call, and terminate() later puts them back, so
// a new INT 22h must be set before this call or written over the field afterwards.
void Dos::setup_psp(uint16_t psp, uint16_t parent, uint16_t top, uint16_t env) {
    for (uint16_t i = 0; i < sizeof(Psp); ++i) hw.write8(psp, i, 0);
    // Stored low byte first, 20CDh becomes the bytes CD 20, an INT 20h at offset 0.
    hw.set(psp, FIELD(Psp, int20), 0x20CD);
    hw.set(psp, FIELD(Psp, memoryTop), top);
    const uint8_t cpm[5] = {0x9A, 0xF0, 0xFE, 0x1D, 0xF0};  // CALL F01D:FEF0, DOS's CP/M entry
    for (int i = 0; i < 5; ++i) hw.set(psp, FIELD(Psp, farCall)[i], cpm[i]);
    hw.set(psp, FIELD(Psp, terminate), hw.vector(0x22));
    hw.set(psp, FIELD(Psp, ctrlC), hw.vector(0x23));
    hw.set(psp, FIELD(Psp, criticalError), hw.vector(0x24));
    hw.set(psp, FIELD(Psp, parent), parent);
    // FFh marks an unused handle. The callers fill in the open ones afterwards, build_shell()
    // directly and exec() through inherit_handles().
    for (uint16_t i = 0; i < 20; ++i) hw.set(psp, FIELD(Psp, handles)[i], 0xFF);
    hw.set(psp, FIELD(Psp, environment), env);
    hw.set(psp, FIELD(Psp, handleCount), 20);
    hw.set(psp, FIELD(Psp, handleTable), Far{psp, offsetof(Psp, handles)});
    // No creator: the resident shell keeps this; EXEC gives its child the
    // creator's PSP.
    hw.set(psp, FIELD(Psp, previousPsp), Far{0xFFFF, 0xFFFF});
    // The major version goes in the low byte and the minor in the high byte, so major 5, minor 0
    // is stored as 0005h.
    if (true_version() % 256 >= 5) hw.set(psp, FIELD(Psp, version), cfg.dos_major | (cfg.dos_minor << 8));
    const uint8_t int21_retf[3] = {0xCD, 0x21, 0xCB};
    for (int i = 0; i < 3; ++i) hw.set(psp, FIELD(Psp, int21Retf)[i], int21_retf[i]);
    for (const Far fcb : {Far{psp, offsetof(Psp, fcb1)}, Far{psp, offsetof(Psp, fcb2)}}) {
        for (int i = 0; i < 8; ++i) hw.set(fcb, FIELD(Fcb, name)[i], ' ');
        for (int i = 0; i < 3; ++i) hw.set(fcb, FIELD(Fcb, ext)[i], ' ');
    }
    // With the length byte still zero from the clearing above, this CR makes a valid empty command
    // tail.
    hw.set(psp, FIELD(Psp, tail)[0], 0x0D);
}

// Builds a child's environment in a new block: the strings of src, then the program's path.
// Returns the block's segment with *err = 0, or 0 with *err = 8 when no block is large enough. A
// src of 0 stands for no environment.
uint16_t Dos::copy_environment(uint16_t src, const std::string& path, uint16_t owner, uint16_t* err) {
    std::vector<uint8_t> text;
    if (src) {
        // Copies up to and including the double zero that ends the strings, at most 8000h bytes.
        // "A=1" followed by two zeros gives 5 bytes.
        for (uint16_t i = 0; i < 0x8000; ++i) {
            text.push_back(hw.read8(src, i));
            if (i > 0 && text[i] == 0 && text[i - 1] == 0) break;
            if (i == 0 && text[0] == 0) break;  // no strings: the empty string alone
        }
    } else {
        text = {0};
    }
    // From major version 3 on, a word of 1 and the program's full path follow the strings.
    if (true_version() % 256 >= 3) {
        text.push_back(1);
        text.push_back(0);
        for (char ch : path) text.push_back(uint8_t(ch));
        text.push_back(0);
    }
    // Rounds up to whole paragraphs: 33 bytes take 3.
    const uint16_t paras = uint16_t((text.size() + 15) / 16);
    uint16_t largest = 0;
    const uint32_t res = alloc(paras, owner, &largest, strategy);
    // alloc() signals failure with bit 16, which no segment can have set; without the flag the low
    // word is the segment.
    if (res & 0x10000) { *err = 8; return 0; }
    const uint16_t seg = uint16_t(res);
    hw.write(uint32_t(seg) << 4, text.data(), text.size());
    *err = 0;
    return seg;
}

void Dos::build_shell() {
    const uint16_t top = memory_top();
    // DOS's own first block, then free memory up to the memory top (or to
    // the MCB at top-1 that spans the video area into upper memory).
    auto name = [this](uint16_t mcb, const char* n) {
        for (int i = 0; n[i]; ++i) hw.set(mcb, FIELD(::Mcb, name)[i], n[i]);
    };
    make_mcb(FIRST_MCB_SEG, MCB_NOT_LAST, MCB_OWNER_DOS, 0x10);
    name(FIRST_MCB_SEG, "SD");
    const uint16_t free_mcb = FIRST_MCB_SEG + 0x11;
    const uint16_t conv_end = cfg.umbs.empty() ? top : uint16_t(top - 1);
    make_mcb(free_mcb, cfg.umbs.empty() ? MCB_LAST : MCB_NOT_LAST, MCB_OWNER_FREE, uint16_t(conv_end - free_mcb - 1));
    if (!cfg.umbs.empty()) {
        make_mcb(uint16_t(top - 1), MCB_NOT_LAST, MCB_OWNER_DOS, uint16_t(cfg.umbs[0].seg - top));
        name(uint16_t(top - 1), "SC");
        for (size_t i = 0; i < cfg.umbs.size(); ++i) {
            const UmbRegion& u = cfg.umbs[i];
            if (i + 1 < cfg.umbs.size()) {
                const uint16_t gap_mcb = uint16_t(u.seg + u.paras - 1);
                make_mcb(u.seg, MCB_NOT_LAST, MCB_OWNER_FREE, uint16_t(u.paras - 2));
                make_mcb(gap_mcb, MCB_NOT_LAST, MCB_OWNER_DOS, uint16_t(cfg.umbs[i + 1].seg - gap_mcb - 1));
                name(gap_mcb, "SC");
            } else {
                make_mcb(u.seg, MCB_LAST, MCB_OWNER_FREE, uint16_t(u.paras - 1));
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
        psp = uint16_t(alloc(SHELL_PARAS, MCB_OWNER_DOS, &largest, 2));
        const uint16_t need = uint16_t((cfg.startup_text_offset + cfg.startup_text.size() + 15) / 16 + 1);
        startup_block = uint16_t(alloc(need, MCB_OWNER_DOS, &largest, 2));
        hw.write((uint32_t(startup_block) << 4) + cfg.startup_text_offset, cfg.startup_text.data(),
                cfg.startup_text.size());
    } else {
        psp = uint16_t(alloc(SHELL_PARAS, MCB_OWNER_DOS, &largest, 0));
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
        hw.write(uint32_t(env) << 4, text.data(), text.size());
    }
    hw.set(uint16_t(psp - 1), FIELD(::Mcb, owner), psp);
    name(uint16_t(psp - 1), "COMMAND");
    shell_psp = psp;
    hw.set_vector(0x22, Far{psp, SHELL_DONE - 1});
    setup_psp(psp, psp, top, env);
    // Handles 0-4: CON, CON, CON, AUX, PRN.
    const uint8_t files[5] = {1, 1, 1, 0, 2};
    for (uint16_t i = 0; i < 5; ++i) hw.set(psp, FIELD(Psp, handles)[i], files[i]);
    if (!cfg.stdin_file.empty()) redirect_input(psp, cfg.stdin_file);
    if (!cfg.stdout_file.empty()) redirect_output(psp, cfg.stdout_file);
    hw.write((uint32_t(psp) << 4) + SHELL_CODE, SHELL_CODE_BYTES, sizeof SHELL_CODE_BYTES);
    current_psp = psp;
    dta = default_dta(psp);
    sda_out();
}

void Dos::shell_exec(const std::string& program, const std::string& args) {
    const uint16_t s = shell_psp;
    if (program.size() > 127) throw MachineError("program name too long: " + program);
    for (size_t i = 0; i < 128; ++i) hw.write8(s, uint16_t(SHELL_NAME + i), i < program.size() ? uint8_t(program[i]) : 0);
    // The command tail as a command interpreter makes it: a blank, then the
    // arguments; FCBs parsed from it as with 2901h.
    std::string tail = args.empty() ? std::string() : " " + args;
    if (tail.size() > 126) tail.resize(126);
    hw.write8(s, SHELL_TAIL, uint8_t(tail.size()));
    for (size_t i = 0; i < tail.size(); ++i) hw.write8(s, uint16_t(SHELL_TAIL + 1 + i), uint8_t(tail[i]));
    hw.write8(s, uint16_t(SHELL_TAIL + 1 + tail.size()), 0x0D);
    for (uint16_t i = 0; i < 2 * sizeof(Fcb); ++i) hw.write8(s, uint16_t(SHELL_FCB1 + i), 0);
    uint16_t si = SHELL_TAIL + 1;
    parse_fcb(s, si, s, SHELL_FCB1, 1);
    parse_fcb(s, si, s, SHELL_FCB2, 1);
    const Far block{s, SHELL_BLOCK};
    hw.set(block, FIELD(ExecParamBlock, environment), 0);
    hw.set(block, FIELD(ExecParamBlock, tail), Far{s, SHELL_TAIL}.packed());
    hw.set(block, FIELD(ExecParamBlock, fcb1), Far{s, SHELL_FCB1}.packed());
    hw.set(block, FIELD(ExecParamBlock, fcb2), Far{s, SHELL_FCB2}.packed());
    Regs r;
    r.cs = r.ds = r.es = r.ss = s;
    r.eip = SHELL_CODE;
    r.esp = SHELL_STACK;
    r.ecx = SHELL_CX; r.esi = SHELL_SI; r.edi = SHELL_DI; r.ebp = SHELL_BP;
    r.eflags = 0x0202;
    hw.set_regs(r);
    current_psp = s;
    sda_out();
}

namespace {

// The file's EXE header, when it is an MZ file (either signature).
bool exe_header(const std::vector<uint8_t>& file, ExeHeader* h) {
    // A file shorter than the header cannot be MZ and is loaded as a .COM; the test also keeps the
    // copy within the file's data.
    if (file.size() < sizeof *h) return false;
    std::memcpy(h, file.data(), sizeof *h);
    return h->start.signature == EXE_SIGNATURE || h->start.signature == EXE_SIGNATURE_SWAPPED;
}

// An .EXE's load module within the file: from the end of the header to
// the end its pages give (the last page's byte count), at most to the
// file's end.  False when the header is longer than that.
bool load_module(const ExeHeader& h, size_t file_size, uint32_t* from, uint32_t* bytes) {
    *from = uint32_t(h.headerParagraphs) * 16;
    uint32_t total = uint32_t(h.start.pages) * 512;
    if (h.start.lastPageBytes) total -= 512 - h.start.lastPageBytes;
    total = uint32_t(std::min<size_t>(total, file_size));
    if (*from > total) return false;
    *bytes = total - *from;
    return true;
}

// The load module at segment `at` relocated: `factor` added to each word
// its relocation table names (a segment of the module's).
void relocate(Hardware& hw, const std::vector<uint8_t>& file, const ExeHeader& h, uint16_t at, uint16_t factor) {
    auto w = [&](size_t o) { return uint16_t(file[o] | (file[o + 1] << 8)); };
    for (uint16_t i = 0; i < h.relocations; ++i) {
        const size_t e = h.relocationTable + size_t(i) * 4;
        if (e + 4 > file.size()) break;
        const uint16_t ro = w(e), rs = uint16_t(w(e + 2) + at);
        hw.write16(rs, ro, uint16_t(hw.read16(rs, ro) + factor));
    }
}

// Cuts off drive, directories and everything from the first dot, then keeps 8 characters:
// "C:\TOOLS\EDITOR.EXE" gives "EDITOR", and "C:PROG.COM" gives "PROG".
std::string base_name(const std::string& path) {
    std::string n = path.substr(path.find_last_of("\\:") == std::string::npos ? 0 : path.find_last_of("\\:") + 1);
    const size_t dot = n.find('.');
    if (dot != std::string::npos) n.resize(dot);
    return n.substr(0, 8);
}

}  // namespace

// Where the load image starts in the file: header paragraphs times 16 for MZ, 20h giving 512, and
// 0 for anything else.
size_t image_offset(const std::vector<uint8_t>& file) {
    ExeHeader h;
    return exe_header(file, &h) ? size_t(h.headerParagraphs) * 16 : 0;
}

Outcome Dos::exec(Call& c) {
    Frame& r = c.r;
    const uint8_t mode = r.al();
    if (mode != 0 && mode != 1 && mode != 3) { c.carry = true; r.ax = 1; return Outcome::Done; }
    const std::string name = hw.read_string(r.ds, r.dx, 128);
    uint16_t err = 0;
    int drive = -1;
    std::string canonical;
    const std::string host = host_path(name, &err, &drive, &canonical);
    if (drive >= 0 && drive_exists(drive) && !drive_ready(drive)) return critical_error(c, drive);
    if (err) { c.carry = true; r.ax = err; return Outcome::Done; }
    std::ifstream in(host, std::ios::binary);
    if (!in) { c.carry = true; r.ax = 2; return Outcome::Done; }
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    ExeHeader h{};
    const bool mz = exe_header(file, &h);
    if (mode == 3) return load_overlay(c, file, mz ? &h : nullptr);
    uint32_t load_bytes = 0, hdr_bytes = 0;
    uint32_t min_paras = 0, max_paras = 0;
    if (mz) {
        const uint32_t pages = h.start.pages;
        if (!load_module(h, file.size(), &hdr_bytes, &load_bytes)) { c.carry = true; r.ax = 0x0B; return Outcome::Done; }
        // DOS sizes the load module by whole 512-byte pages; only the read
        // stops at the last page's byte count.
        const uint32_t load_paras = pages * 32 > h.headerParagraphs ? pages * 32 - h.headerParagraphs
                                                                    : (load_bytes + 15) / 16;
        min_paras = 0x10 + load_paras + h.minExtra;
        max_paras = std::min<uint32_t>(0xFFFF, 0x10 + load_paras + h.maxExtra);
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
    const Far block{r.es, r.bx};
    const uint16_t given_env = hw.get(block, FIELD(ExecParamBlock, environment));
    const uint16_t env_src = given_env ? given_env : hw.get(current_psp, FIELD(Psp, environment));
    const Far tail = Far::unpack(hw.get(block, FIELD(ExecParamBlock, tail)));
    const Far fcb1 = Far::unpack(hw.get(block, FIELD(ExecParamBlock, fcb1)));
    const Far fcb2 = Far::unpack(hw.get(block, FIELD(ExecParamBlock, fcb2)));

    uint16_t env = copy_environment(env_src, canonical, current_psp, &err);
    if (err) { c.carry = true; r.ax = err; return Outcome::Done; }
    uint16_t largest = 0;
    alloc(0xFFFF, MCB_OWNER_FREE, &largest, strategy);
    if (largest < min_paras) {
        free_block(env);
        c.carry = true; r.ax = 8; r.bx = largest;
        return Outcome::Done;
    }
    const uint16_t size = uint16_t(std::min<uint32_t>(largest, max_paras));
    const uint32_t got = alloc(size, MCB_OWNER_FREE, &largest, strategy);
    if (got & 0x10000) {
        free_block(env);
        c.carry = true; r.ax = 8;
        return Outcome::Done;
    }
    const uint16_t psp = uint16_t(got);
    hw.set(uint16_t(psp - 1), FIELD(::Mcb, owner), psp);
    hw.set(uint16_t(env - 1), FIELD(::Mcb, owner), psp);
    if (true_version() % 256 >= 4) {
        const std::string b = base_name(canonical);
        for (size_t i = 0; i < 8; ++i) hw.set(uint16_t(psp - 1), FIELD(::Mcb, name)[i], i < b.size() ? b[i] : 0);
    }

    // Load the image.
    uint16_t cs, ip, ss, sp;
    if (mz) {
        const uint16_t start = uint16_t(psp + sizeof(Psp) / 16);
        hw.write(uint32_t(start) << 4, file.data() + hdr_bytes, load_bytes);
        relocate(hw, file, h, start, start);
        cs = uint16_t(h.entryCs + start); ip = h.entryIp;
        ss = uint16_t(h.initialSs + start); sp = h.initialSp;
    } else {
        hw.write((uint32_t(psp) << 4) + sizeof(Psp), file.data(), load_bytes);
        cs = ss = psp; ip = sizeof(Psp);
        sp = size >= 0x1000 ? 0xFFFE : uint16_t(size * 16 - 2);
        hw.write16(ss, sp, 0);
    }

    // The PSP.
    const uint16_t parent = current_psp;
    setup_psp(psp, parent, uint16_t(psp + size), env);
    // The previous PSP, as FreeDOS keeps it: the PSP that was current at
    // the EXEC call, which created this one (4B00h and 4B01h alike).
    hw.set(psp, FIELD(Psp, previousPsp), Far{parent, 0});
    // The caller's return address, on its stack: the child's INT 22h.
    const Far ret{hw.read16(c.ss, uint16_t(c.user_sp + 2)), hw.read16(c.ss, c.user_sp)};
    hw.set_vector(0x22, ret);
    hw.set(psp, FIELD(Psp, terminate), ret);
    inherit_handles(parent, psp);
    const auto sv = cfg.setver.find(upper(base_name(canonical)));
    if (sv != cfg.setver.end() && true_version() % 256 >= 5) hw.set(psp, FIELD(Psp, version), sv->second);
    auto copy = [this](Far to, Far from, uint16_t n) {
        for (uint16_t i = 0; i < n; ++i)
            hw.write8(to.seg, uint16_t(to.off + i), hw.read8(from.seg, uint16_t(from.off + i)));
    };
    copy(Far{psp, offsetof(Psp, fcb1)}, fcb1, sizeof(Fcb));
    copy(Far{psp, offsetof(Psp, fcb2)}, fcb2, sizeof(Fcb));
    copy(Far{psp, offsetof(Psp, tailLength)}, tail, 128);  // the length byte, the tail and its CR
    auto bad_drive = [&](uint8_t d) { return d != 0 && !drive_exists(d - 1); };
    const uint16_t ax = uint16_t((bad_drive(hw.get(psp, FIELD(Psp, fcb1)[0])) ? 0xFF : 0) |
                                 (bad_drive(hw.get(psp, FIELD(Psp, fcb2)[0])) ? 0xFF00 : 0));
    hw.set(psp, FIELD(Psp, savedStack), Far{ss, sp});
    dta = default_dta(psp);
    current_psp = psp;
    last_exec = Far{cs, ip};
    exec_psp = psp;

    if (mode == 1) {
        sp = uint16_t(sp - 2);
        hw.write16(ss, sp, ax);
        hw.set(block, FIELD(ExecParamBlock, initialSp), sp);
        hw.set(block, FIELD(ExecParamBlock, initialSs), ss);
        hw.set(block, FIELD(ExecParamBlock, entryIp), ip);
        hw.set(block, FIELD(ExecParamBlock, entryCs), cs);
        hw.exec_loaded();
        return Outcome::Done;
    }
    // Start the child: the ROM stub's IRET takes this frame.
    const Regs now = hw.regs();
    Regs nr;
    nr.eax = nr.ebx = ax;  // BX = AX, as MS-DOS and FreeDOS start a program
    nr.ecx = 0x00FF; nr.edx = psp;
    nr.esi = ip; nr.edi = sp; nr.ebp = 0x091C;
    nr.ds = nr.es = psp;
    nr.ss = ss;
    nr.fs = nr.gs = 0;
    const uint16_t fsp = uint16_t(sp - 6);
    hw.write16(ss, fsp, ip);
    hw.write16(ss, uint16_t(fsp + 2), cs);
    hw.write16(ss, uint16_t(fsp + 4), 0x0202);
    nr.esp = fsp;
    nr.cs = now.cs;
    nr.eip = now.eip;
    nr.eflags = now.eflags;
    hw.set_regs(nr);
    hw.exec_loaded();
    return Outcome::Redirected;
}

Outcome Dos::load_overlay(Call& c, const std::vector<uint8_t>& file, const ExeHeader* h) {
    // 4B03h: the load module (an .EXE's, relocated by the factor) or the
    // whole file at the segment the block names; no PSP, no memory of its
    // own, nothing started.  The caller owns the memory it names.
    Frame& r = c.r;
    const uint16_t at = hw.read16(r.es, r.bx), factor = hw.read16(r.es, uint16_t(r.bx + 2));
    uint32_t from = 0, bytes = uint32_t(file.size());
    if (h && !load_module(*h, file.size(), &from, &bytes)) { c.carry = true; r.ax = 0x0B; return Outcome::Done; }
    if ((uint32_t(at) << 4) + bytes > 0x110000) { c.carry = true; r.ax = 8; return Outcome::Done; }
    hw.write(uint32_t(at) << 4, file.data() + from, bytes);
    if (h) relocate(hw, file, *h, at, factor);
    return Outcome::Done;
}

void Dos::terminate(uint8_t code, uint8_t type) {
    const uint16_t psp = current_psp;
    const uint16_t parent = hw.get(psp, FIELD(Psp, parent));
    if (parent == psp || psp == 0) {
        char b[80];
        std::snprintf(b, sizeof b, "the root process (PSP %04X) terminated with code %02X", psp, code);
        throw MachineError(b);
    }
    hw.set_vector(0x22, hw.get(psp, FIELD(Psp, terminate)));
    hw.set_vector(0x23, hw.get(psp, FIELD(Psp, ctrlC)));
    hw.set_vector(0x24, hw.get(psp, FIELD(Psp, criticalError)));
    if (type != 3) {
        close_all(psp);
        free_owned_by(psp);
    }
    last_return = uint16_t((type << 8) | code);
    current_psp = parent;
    // The parent's registers, as its last INT 21h call left them on its
    // stack, and the INT 22h address over the frame's IP and CS.
    const Far saved = hw.get(parent, FIELD(Psp, savedStack));
    const uint16_t ss = saved.seg;
    uint16_t sp = saved.off;
    uint16_t w[9];
    for (int i = 0; i < 9; ++i) w[i] = hw.read16(ss, uint16_t(sp + 2 * i));
    sp = uint16_t(sp + 18);
    const Far t = hw.vector(0x22);
    hw.write16(ss, sp, t.off);
    hw.write16(ss, uint16_t(sp + 2), t.seg);
    // The frame's FLAGS stay, but for the trap flag: the parent's frame may
    // be older than its stack's contents (a debugger that ran its child
    // with the trap flag set), and the INT 22h handler is not single-stepped.
    hw.write16(ss, uint16_t(sp + 4), uint16_t(hw.read16(ss, uint16_t(sp + 4)) & ~0x0100));
    Regs r = hw.regs();
    auto low = [](uint32_t& reg, uint16_t v) { reg = (reg & 0xFFFF0000u) | v; };
    low(r.eax, w[0]); low(r.ebx, w[1]); low(r.ecx, w[2]); low(r.edx, w[3]);
    low(r.esi, w[4]); low(r.edi, w[5]); low(r.ebp, w[6]);
    r.ds = w[7]; r.es = w[8];
    r.ss = ss;
    r.esp = sp;
    hw.set_regs(r);
    dta = default_dta(parent);
    resume.clear();  // a handler that ended its program never returns into DOS
    sda_out();
}

// ---- Machine: running programs ---------------------------------------------------

RunResult Machine::run(const std::string& program, const std::string& args) {
    start_impl(program, args, false);
    return finish();
}

bool Machine::start(const std::string& program, const std::string& args) {
    return start_impl(program, args, true);
}

// A machine takes one program in its life: started_ is set before anything can fail, so a failed
// start cannot be repeated either. With stop false the program is set up but does not run yet.
bool Machine::start_impl(const std::string& program, const std::string& args, bool stop) {
    if (started_) throw MachineError("a program was already started on this machine");
    started_ = true;
    result_ = RunResult();
    budget_left_ = cfg_.block_budget;
    dos_->shell_exec(program, args);
    if (!stop) return true;
    return run_to_loaded_child();
}

// Returns true with the child at its first instruction and its registers and PSP saved. False
// means that the shell halted first, as when EXEC fails, or that the run ended before control
// reached the entry point.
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
        const uint32_t entry = last_exec().linear();
        const uint32_t got = run_to(entry) ? entry : 0;
        if (got != entry) return false;
        child_regs_ = regs();
        child_psp_ = dos_->exec_psp;
        return true;
    }
    stop_at_child_ = false;
    return false;
}

uint32_t Machine::shell_done() const { return (uint32_t(shell_psp()) << 4) + SHELL_DONE; }

bool Machine::shell_halt(uint32_t at) {
    const uint32_t base = uint32_t(shell_psp()) << 4;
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
    dos_->flush_files();
    finished_ = true;
    return true;
}

// Runs on through any stops until the shell halts. If the run has already ended, the stored result
// is returned at once.
RunResult Machine::finish() {
    while (!finished_) {
        const uint32_t at = execute();
        if (at == STOPPED) continue;
        shell_halt(at);
    }
    return result_;
}

// Returns true on reaching the address, false if the shell halts first, in which case the result
// is already filled in.
bool Machine::run_to(uint32_t linear) {
    while (!finished_) {
        const uint32_t at = execute(linear);
        // The address alone is not enough, since a HLT just before it reports the same value;
        // at_breakpoint_ tells the two apart.
        if (at == linear && at_breakpoint_) return true;
        if (at == STOPPED) continue;
        shell_halt(at);
    }
    return false;
}

}  // namespace kdos
