// The INT 21h dispatcher, the register frame on the caller's stack, calls
// back into the guest (INT 23h, INT 24h), versions, vectors and the List of
// Lists with its drive parameter blocks.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dos.h"

namespace kdos {

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return s;
}

namespace {

// Functions DOS serves on the caller's stack, without storing the frame.
bool keeps_stack(uint8_t ah) { return ah == 0x33 || ah == 0x50 || ah == 0x51 || ah == 0x62 || ah == 0x64; }

void error(Call& c, uint16_t code) {
    c.carry = true;
    c.r.ax = code;
}

}  // namespace

uint16_t Dos::true_version() const {
    if (cfg.true_major) return uint16_t(cfg.true_major | (cfg.true_minor << 8));
    return uint16_t(cfg.dos_major | (cfg.dos_minor << 8));
}

uint8_t Dos::lastdrive() const { return hw.get(list_of_lists(), FIELD(ListOfLists, lastDrive)); }

void Dos::boot() {
    break_on = cfg.break_on;
    current_drive = uint8_t(std::toupper(cfg.current_drive) - 'A');
    for (const auto& [letter, dir] : cfg.current_dir) {
        std::string d = upper(dir);
        std::replace(d.begin(), d.end(), '/', '\\');
        while (!d.empty() && d.front() == '\\') d.erase(d.begin());
        while (!d.empty() && d.back() == '\\') d.pop_back();
        cur_dir[std::toupper(letter) - 'A'] = d;
    }
    for (uint16_t k : cfg.keys) typed.push_back(k);

    // Drive parameter blocks: one per drive letter from A: to the highest
    // configured drive (A: and B: always exist, as on a PC).
    int highest = 1;
    for (const auto& [letter, dir] : cfg.drives) highest = std::max(highest, std::toupper(letter) - 'A');
    for (char letter : cfg.not_ready) highest = std::max(highest, std::toupper(letter) - 'A');
    const int count = highest + 1;
    // DOS 3's DPB is one byte shorter before the link (sectors per FAT a byte).
    const uint16_t next_at = uint16_t(offsetof(DpbLink, next) - (cfg.dos_major >= 4 ? 0 : 1));
    for (int i = 0; i < count; ++i) {
        const Far dpb{DOS_SEG, uint16_t(DPB_OFF + i * DPB_SIZE)};
        hw.set(dpb, FIELD(DpbLink, drive), i);
        hw.set(dpb, FIELD(DpbLink, unit), i);
        hw.set(dpb, FIELD(DpbLink, sectorBytes), 512);
        hw.set(dpb, FIELD(DpbLink, clusterMask), 3);
        hw.set(dpb, FIELD(DpbLink, firstDataSector), 0x21);
        hw.set(dpb, FIELD(DpbLink, highestCluster), 0x4000);
        const bool last = i + 1 == count;
        hw.set(dpb, Field<FarPointer>{next_at}, last ? Far{0xFFFF, 0xFFFF} : Far{DOS_SEG, uint16_t(dpb.off + DPB_SIZE)});
        hw.set(dpb, FIELD(DpbLink, device), Far{DOS_SEG, BLOCKDEV_OFF});
    }
    // List of Lists.
    const Far lol = list_of_lists();
    const Far none{0xFFFF, 0xFFFF};
    const Far first_mcb = first_mcb_word();
    hw.write16(first_mcb.seg, first_mcb.off, FIRST_MCB_SEG);
    hw.set(lol, FIELD(ListOfLists, firstDpb), Far{DOS_SEG, DPB_OFF});
    hw.set(lol, FIELD(ListOfLists, fileTables), none);
    hw.set(lol, FIELD(ListOfLists, clockDevice), none);
    hw.set(lol, FIELD(ListOfLists, conDevice), Far{DOS_SEG, NULDEV_OFF});
    hw.set(lol, FIELD(ListOfLists, maxSectorBytes), 512);
    hw.set(lol, FIELD(ListOfLists, diskBuffers), none);
    hw.set(lol, FIELD(ListOfLists, directories), none);
    hw.set(lol, FIELD(ListOfLists, fcbTables), none);
    hw.set(lol, FIELD(ListOfLists, blockDevices), cfg.lol_block_devices ? cfg.lol_block_devices : uint8_t(count));
    hw.set(lol, FIELD(ListOfLists, lastDrive), cfg.lol_lastdrive ? cfg.lol_lastdrive : uint8_t(std::max(5, count)));
    // NUL device header, and the block device header INT 24h names.
    const Far nul{DOS_SEG, NULDEV_OFF};
    hw.set(nul, FIELD(DeviceHeader, next), none);
    hw.set(nul, FIELD(DeviceHeader, attributes), 0x8004);
    const char* nul_name = "NUL     ";
    for (int i = 0; i < 8; ++i) hw.set(nul, FIELD(DeviceHeader, name)[i], nul_name[i]);
    const Far blockdev{DOS_SEG, BLOCKDEV_OFF};
    hw.set(blockdev, FIELD(DeviceHeader, next), none);
    hw.set(blockdev, FIELD(DeviceHeader, attributes), 0x0800);
    hw.set(blockdev, FIELD(DeviceHeader, name)[0], count);  // its units

    // System files: 0 AUX, 1 CON, 2 PRN (what a PSP's handles 0-4 refer to).
    sft.resize(3);
    for (auto& f : sft) { f.console = true; f.refs = 1 << 20; }
    sft[0].dos_name = "AUX";
    sft[1].dos_name = "CON";
    sft[2].dos_name = "PRN";

    nls_boot();
    video_boot();
    clock_boot();
    hw.write8(DOS_SEG, MEDIA_ID_OFF, 0xF8);  // a fixed disk

    build_shell();
}

// ---- the INT 21h entry -----------------------------------------------------------

// The swappable data area holds the current PSP and DTA as DOS keeps them
// (a debugger reads and even sets them there): the model's own copy goes
// in after every call, and a value a program wrote there comes back.
void Dos::sda_in() {
    const uint16_t psp = hw.read16(DOS_SEG, uint16_t(SDA_OFF + SDA_PSP));
    if (psp != sda_psp) current_psp = psp;
    const Far d{hw.read16(DOS_SEG, uint16_t(SDA_OFF + SDA_DTA + 2)), hw.read16(DOS_SEG, uint16_t(SDA_OFF + SDA_DTA))};
    if (d.packed() != sda_dta.packed()) dta = d;
}

void Dos::sda_out() {
    hw.write16(DOS_SEG, uint16_t(SDA_OFF + SDA_PSP), current_psp);
    hw.write16(DOS_SEG, uint16_t(SDA_OFF + SDA_DTA), dta.off);
    hw.write16(DOS_SEG, uint16_t(SDA_OFF + SDA_DTA + 2), dta.seg);
    hw.write16(DOS_SEG, uint16_t(SDA_OFF + SDA_ERROR), last_error);
    hw.write16(DOS_SEG, uint16_t(SDA_OFF + SDA_RETURN_CODE), last_return);
    hw.write8(DOS_SEG, uint16_t(SDA_OFF + SDA_DRIVE), current_drive);
    sda_psp = current_psp;
    sda_dta = dta;
}

void Dos::cpm_entry() {
    // The caller's near CALL 5, then the PSP's far call: their return
    // addresses become the frame INT 21h would have left (the caller's IP,
    // the PSP's segment as CS, FLAGS) in the same six bytes.  CP/M's
    // function number in CL is DOS's in AH; above 24h, nothing (AL = 00h).
    Regs r = hw.regs();
    const uint16_t sp = r.sp();
    const uint16_t cs = hw.read16(r.ss, uint16_t(sp + 2)), ip = hw.read16(r.ss, uint16_t(sp + 4));
    hw.write16(r.ss, sp, ip);
    hw.write16(r.ss, uint16_t(sp + 2), cs);
    hw.write16(r.ss, uint16_t(sp + 4), uint16_t(r.eflags));
    const uint8_t f = uint8_t(r.ecx) <= 0x24 ? uint8_t(r.ecx) : 0x18;
    r.eax = (r.eax & 0xFFFF00FFu) | (uint32_t(f) << 8);
    hw.set_regs(r);
}

void Dos::int21() {
    sda_in();
    struct Out {
        Dos& d;
        ~Out() { d.sda_out(); }
    } out{*this};
    Call c;
    const Regs r = hw.regs();
    c.ss = r.ss;
    c.user_sp = r.sp();
    c.r = Frame{r.ax(), r.bx(), r.cx(), r.dx(), r.si(), r.di(), r.bp(), r.ds, r.es};
    if (cfg.trace_dos) {
        const uint16_t ip = hw.read16(c.ss, c.user_sp), cs = hw.read16(c.ss, uint16_t(c.user_sp + 2));
        // The functions that take a path name it.
        const uint8_t ah = c.r.ah();
        std::string path;
        if (std::strchr("\x39\x3A\x3B\x3C\x3D\x41\x43\x4B\x4E\x56\x5A\x5B", ah) && ah) path = hw.read_string(c.r.ds, c.r.dx, 128);
        if (ah == 0x60 || ah == 0x6C) path = hw.read_string(c.r.ds, c.r.si, 128);
        std::fprintf(stderr, "INT 21 AX=%04X BX=%04X CX=%04X DX=%04X SI=%04X DI=%04X DS=%04X ES=%04X PSP=%04X from %s%s%s%s\n",
                     c.r.ax, c.r.bx, c.r.cx, c.r.dx, c.r.si, c.r.di, c.r.ds, c.r.es, current_psp,
                     hw.where(cs, uint16_t(ip - 2)).c_str(), path.empty() ? "" : " \"", path.c_str(),
                     path.empty() ? "" : "\"");
    }
    dispatch(c);
}

void Dos::dispatch(Call& c) {
    c.carry = false;
    c.keep_error = false;
    c.zero_flag_set = false;
    c.switched = !keeps_stack(c.r.ah());
    if (c.switched) {
        // The caller's registers go onto its own stack below the interrupt
        // frame, and that stack pointer into the current PSP.
        const uint16_t sp = uint16_t(c.user_sp - 18);
        const uint16_t w[9] = {c.r.ax, c.r.bx, c.r.cx, c.r.dx, c.r.si, c.r.di, c.r.bp, c.r.ds, c.r.es};
        for (int i = 0; i < 9; ++i) hw.write16(c.ss, uint16_t(sp + 2 * i), w[i]);
        hw.set(current_psp, FIELD(Psp, savedStack), Far{c.ss, sp});
    }
    // With BREAK ON, DOS looks for a waiting Ctrl-C at every call.
    const uint8_t ah = c.r.ah();
    if (break_on && c.switched && ah > 0x0C && ah != 0x4C && ah != 0x00 && ah != 0x31 && check_ctrl_c(c)) return;
    if (function(c) == Outcome::Done) finish(c);
}

void Dos::finish(Call& c) {
    // DOS works on 16-bit registers: the top halves stay as they were.
    Regs r = hw.regs();
    auto low = [](uint32_t& reg, uint16_t v) { reg = (reg & 0xFFFF0000u) | v; };
    low(r.eax, c.r.ax); low(r.ebx, c.r.bx); low(r.ecx, c.r.cx); low(r.edx, c.r.dx);
    low(r.esi, c.r.si); low(r.edi, c.r.di); low(r.ebp, c.r.bp); low(r.esp, c.user_sp);
    r.ds = c.r.ds; r.es = c.r.es;
    r.ss = c.ss;
    hw.set_regs(r);
    const uint16_t fo = uint16_t(c.user_sp + 4);
    uint16_t flags = hw.read16(c.ss, fo);
    flags = uint16_t(c.carry ? (flags | 1) : (flags & ~1));
    if (c.carry && !c.keep_error) last_error = c.r.ax;
    if (c.zero_flag_set) flags = uint16_t(c.zero_flag ? (flags | 0x40) : (flags & ~0x40));
    hw.write16(c.ss, fo, flags);
}

void Dos::raise_callback(uint8_t vec, Call& c, const Frame& hr, uint16_t base_sp,
                         std::function<void(uint16_t)> cont) {
    // The handler is entered as from an INT inside DOS: its IRET comes back
    // to the ROM resume stub, which runs the continuation.
    const Far v = hw.vector(vec);
    const uint16_t flags = uint16_t(hw.read16(c.ss, uint16_t(c.user_sp + 4)) & ~0x0301);
    uint16_t sp = base_sp;
    sp -= 2; hw.write16(c.ss, sp, flags);
    sp -= 2; hw.write16(c.ss, sp, Machine::ROM_SEG);
    sp -= 2; hw.write16(c.ss, sp, rom_off(ROM_RESUME));
    // Frame that the ROM stub's own IRET takes into the handler.
    sp -= 2; hw.write16(c.ss, sp, flags);
    sp -= 2; hw.write16(c.ss, sp, v.seg);
    sp -= 2; hw.write16(c.ss, sp, v.off);
    Regs r = hw.regs();
    r.eax = hr.ax; r.ebx = hr.bx; r.ecx = hr.cx; r.edx = hr.dx;
    r.esi = hr.si; r.edi = hr.di; r.ebp = hr.bp; r.ds = hr.ds; r.es = hr.es;
    r.ss = c.ss;
    r.esp = sp;
    hw.set_regs(r);
    resume.push_back([this, cont]() { cont(hw.regs().sp()); });
}

void Dos::on_resume() {
    if (resume.empty()) throw MachineError("return into DOS's callback stub with no callback in flight");
    auto k = std::move(resume.back());
    resume.pop_back();
    k();
    sda_out();
}

// ---- the functions ---------------------------------------------------------------

Outcome Dos::function(Call& c) {
    Frame& r = c.r;
    switch (r.ah()) {
    case 0x00:
        terminate(0, 0);
        return Outcome::Redirected;
    case 0x01: case 0x02: case 0x06: case 0x07: case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C:
        return console(c);
    case 0x0D:  // disk reset
        return Outcome::Done;
    case 0x18: case 0x1D: case 0x1E: case 0x20:  // CP/M's, which DOS keeps as nothing
        r.set_al(0);
        return Outcome::Done;
    case 0x0F: case 0x10: case 0x11: case 0x12: case 0x13: case 0x14: case 0x15: case 0x16: case 0x17:
    case 0x21: case 0x22: case 0x23: case 0x24: case 0x27: case 0x28:
        return fcb(c);
    case 0x1F: case 0x32: {
        // The drive parameter block of the default drive (1Fh) or of DL.
        const int d = r.ah() == 0x1F || r.dl() == 0 ? current_drive : r.dl() - 1;
        if (!drive_exists(d)) { r.set_al(0xFF); return Outcome::Done; }
        r.ds = DOS_SEG;
        r.bx = uint16_t(DPB_OFF + d * DPB_SIZE);
        r.set_al(0);
        return Outcome::Done;
    }
    case 0x5E: case 0x5F:  // no network
        error(c, 1);
        return Outcome::Done;
    case 0x0E: {
        if (r.dl() < 26 && drive_exists(r.dl())) current_drive = r.dl();
        r.set_al(lastdrive());
        return Outcome::Done;
    }
    case 0x19:
        r.set_al(current_drive);
        return Outcome::Done;
    case 0x1A:
        dta = Far{r.ds, r.dx};
        return Outcome::Done;
    case 0x25:
        hw.set_vector(r.al(), Far{r.ds, r.dx});
        return Outcome::Done;
    case 0x1B: case 0x1C: case 0x29: case 0x36: case 0x39: case 0x3A: case 0x3B: case 0x3C: case 0x3D:
    case 0x3E: case 0x3F: case 0x40: case 0x41: case 0x42: case 0x43: case 0x45: case 0x46: case 0x47:
    case 0x4E: case 0x4F: case 0x56: case 0x57: case 0x5A: case 0x5B: case 0x60: case 0x67: case 0x68:
    case 0x6A: case 0x6C:
        return files(c);
    case 0x26: {
        // A copy of the current PSP at DX:0000 with the vectors of now and
        // the memory top of the block it lies in.
        for (uint16_t i = 0; i < sizeof(Psp); ++i) hw.write8(r.dx, i, hw.read8(current_psp, i));
        hw.set(r.dx, FIELD(Psp, terminate), hw.vector(0x22));
        hw.set(r.dx, FIELD(Psp, ctrlC), hw.vector(0x23));
        hw.set(r.dx, FIELD(Psp, criticalError), hw.vector(0x24));
        return Outcome::Done;
    }
    case 0x2A: {
        const ClockTime t = clock_time();
        r.set_al(uint8_t(t.weekday));
        r.cx = uint16_t(t.year);
        r.dx = uint16_t((t.month << 8) | t.day);
        return Outcome::Done;
    }
    case 0x2B:
        r.set_al(clock_set_date(r.cx, r.dh(), r.dl()) ? 0 : 0xFF);
        return Outcome::Done;
    case 0x2C: {
        const ClockTime t = clock_time();
        r.cx = uint16_t((t.hour << 8) | t.minute);
        r.dx = uint16_t((t.second << 8) | t.hundredth);
        return Outcome::Done;
    }
    case 0x2D:
        r.set_al(clock_set_time(uint8_t(r.cx >> 8), uint8_t(r.cx), r.dh(), r.dl()) ? 0 : 0xFF);
        return Outcome::Done;
    case 0x2E:
        verify = (r.al() & 1) != 0;
        return Outcome::Done;
    case 0x34:  // the InDOS flag, in the SDA
        r.es = DOS_SEG;
        r.bx = uint16_t(SDA_OFF + 1);
        return Outcome::Done;
    case 0x37:
        // The switch character is "/"; DOS 5 and later ignore a new one.
        if (r.al() == 0x00) { r.set_al(0); r.dx = uint16_t((r.dx & 0xFF00) | '/'); }
        else if (r.al() == 0x01) r.set_al(0);
        else r.set_al(0xFF);
        return Outcome::Done;
    case 0x38: case 0x63: case 0x65: case 0x66:
        return country(c);
    case 0x55: {
        // A child PSP at DX: the current process's handles inherited, its
        // environment shared, SI the memory top; it becomes current.
        const uint16_t env = hw.get(current_psp, FIELD(Psp, environment));
        setup_psp(r.dx, current_psp, r.si, env);
        hw.set(r.dx, FIELD(Psp, previousPsp), Far{current_psp, 0});
        inherit_handles(current_psp, r.dx);
        current_psp = r.dx;
        return Outcome::Done;
    }
    case 0x59: {
        // The last error: its code, class, suggested action and locus.
        uint8_t cls = 0x0D, action = 4, locus = 1;
        switch (last_error) {
        case 0: cls = 0; action = 0; locus = 0; break;
        case 2: case 3: case 0x12: cls = 8; action = 3; locus = 2; break;
        case 4: case 8: cls = 1; action = 4; locus = last_error == 8 ? 5 : 1; break;
        case 5: cls = 3; action = 3; locus = 2; break;
        case 0x0F: cls = 8; action = 3; locus = 2; break;
        case 0x50: cls = 0x0C; action = 3; locus = 2; break;
        default: cls = 7; action = 4; locus = 1; break;
        }
        r.ax = last_error;
        r.bx = uint16_t((cls << 8) | action);
        r.cx = uint16_t((locus << 8) | (r.cx & 0xFF));
        return Outcome::Done;
    }
    case 0x5D:
        if (r.al() == 0x06) {  // the swappable data area
            r.ds = DOS_SEG;
            r.si = SDA_OFF;
            r.cx = SDA_SIZE;
            r.dx = SDA_SIZE_IN_DOS;
            return Outcome::Done;
        }
        if (r.al() == 0x0A) {  // set the extended error from DS:DX
            last_error = hw.read16(r.ds, r.dx);
            return Outcome::Done;
        }
        error(c, 1);
        return Outcome::Done;
    case 0x2F:
        r.es = dta.seg;
        r.bx = dta.off;
        return Outcome::Done;
    case 0x30: {
        uint16_t v = uint16_t(cfg.dos_major | (cfg.dos_minor << 8));
        if (true_version() >= 5 && current_psp && hw.get(current_psp, FIELD(Psp, version)))
            v = hw.get(current_psp, FIELD(Psp, version));
        r.ax = v;
        r.bx = cfg.drdos ? 0x0000 : 0xFF00;
        r.cx = 0;
        return Outcome::Done;
    }
    case 0x31: {
        uint16_t largest = 0;
        resize(current_psp, std::max<uint16_t>(r.dx, 6), &largest);
        terminate(r.al(), 3);
        return Outcome::Redirected;
    }
    case 0x33:
        switch (r.al()) {
        case 0x00: r.dx = uint16_t((r.dx & 0xFF00) | (break_on ? 1 : 0)); break;
        case 0x01: break_on = (r.dl() & 1) != 0; break;
        case 0x05: r.dx = uint16_t((r.dx & 0xFF00) | 3); break;
        case 0x06:
            if ((true_version() & 0xFF) >= 5) {
                const uint16_t tv = true_version();
                r.bx = tv;
                r.dx = 0x1000;  // revision 0, DOS in the HMA
                break;
            }
            r.set_al(0xFF);
            break;
        default: r.set_al(0xFF); break;
        }
        return Outcome::Done;
    case 0x35: {
        const Far v = hw.vector(r.al());
        r.es = v.seg;
        r.bx = v.off;
        return Outcome::Done;
    }
    case 0x44:
        if (r.al() == 0x52 && cfg.drdos) {
            r.ax = cfg.drdos;
            return Outcome::Done;
        }
        return ioctl(c);
    case 0x48: {
        uint16_t largest = 0;
        const uint32_t res = alloc(r.bx, current_psp, &largest, strategy);
        if (res & 0x10000) { error(c, uint16_t(res)); r.bx = largest; }
        else r.ax = uint16_t(res);
        return Outcome::Done;
    }
    case 0x49: {
        const uint16_t e = free_block(r.es);
        if (e) error(c, e);
        return Outcome::Done;
    }
    case 0x4A: {
        uint16_t largest = 0;
        const uint16_t e = resize(r.es, r.bx, &largest);
        if (e) { error(c, e); r.bx = largest; }
        return Outcome::Done;
    }
    case 0x4B:
        return exec(c);
    case 0x4C:
        terminate(r.al(), 0);
        return Outcome::Redirected;
    case 0x4D:
        r.ax = last_return;
        last_return = 0;
        return Outcome::Done;
    case 0x50:
        current_psp = r.bx;
        return Outcome::Done;
    case 0x51: case 0x62:
        r.bx = current_psp;
        return Outcome::Done;
    case 0x52:
        r.es = DOS_SEG;
        r.bx = LOL_OFF;
        return Outcome::Done;
    case 0x54:
        r.set_al(verify ? 1 : 0);
        return Outcome::Done;
    case 0x58:
        switch (r.al()) {
        case 0x00: r.ax = strategy; return Outcome::Done;
        case 0x01: {
            const uint8_t fit = r.bl() & 0x3F, area = r.bl() & 0xC0;
            if (fit > 2 || area == 0xC0 || (area && (true_version() & 0xFF) < 5)) { error(c, 1); return Outcome::Done; }
            strategy = r.bl();
            return Outcome::Done;
        }
        // The upper memory link: DOS 5 and later.
        case 0x02:
            if ((true_version() & 0xFF) < 5) { error(c, 1); return Outcome::Done; }
            r.set_al(umb_linked ? 1 : 0);
            return Outcome::Done;
        case 0x03:
            if ((true_version() & 0xFF) < 5 || cfg.umbs.empty() || r.bx > 1) { error(c, 1); return Outcome::Done; }
            set_umb_link(r.bx == 1);
            return Outcome::Done;
        default: error(c, 1); return Outcome::Done;
        }
    default:
        // A function DOS does not have: AL = 00h and the carry flag set
        // (so 71h, long file names, answers AX = 7100h, as a DOS without
        // them does); 59h still names the error before.
        r.set_al(0);
        c.carry = true;
        c.keep_error = true;
        return Outcome::Done;
    }
}

}  // namespace kdos
