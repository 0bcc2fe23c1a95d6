// Console: 01h/02h/06h/07h/08h/09h/0Ah/0Bh/0Ch and reads from CON, with
// DOS's template editing in 0Ah and Ctrl-C checking; the BIOS keyboard
// buffer in the BIOS data area and INT 16h 00h/01h/02h/05h.
#include <unicorn/unicorn.h>

#include <cstdio>

#include "dos.h"

namespace kdos {

// Console output goes to standard output: the screen, or the file that
// the current process's handle 1 is redirected to; nowhere when that is
// NUL.
void Dos::echo(char ch) { echo(std::string(1, ch)); }
void Dos::echo(const std::string& s) {
    const OpenFile* const out = handle_file(1);
    if (out && out->nul) return;
    if (!write_redirected(1, s)) hw.out(s);
}

// ---- BIOS key buffer ---------------------------------------------------------------------

bool Dos::bios_stuff(uint16_t k) {
    const uint16_t tail = hw.read16(BDA_SEG, KB_TAIL);
    uint16_t next = uint16_t(tail + 2);
    if (next >= KB_END) next = KB_START;
    if (next == hw.read16(BDA_SEG, KB_HEAD)) return false;  // full
    hw.write16(BDA_SEG, tail, k);
    hw.write16(BDA_SEG, KB_TAIL, next);
    return true;
}

bool Dos::bios_key_available(bool wait) {
    if (hw.read16(BDA_SEG, KB_HEAD) != hw.read16(BDA_SEG, KB_TAIL)) return true;
    if (typed.empty() && cfg.key_source) {
        key_awaited = wait;
        const int k = cfg.key_source();
        if (k >= 0) typed.push_back(uint16_t(k));
    } else if (typed.empty() && cfg.keys_from_stdin) {
        const int ch = std::getchar();
        if (ch != EOF) typed.push_back(key::of(char(ch)));
    }
    if (typed.empty()) return false;
    bios_stuff(typed.front());
    typed.pop_front();
    return true;
}

uint16_t Dos::bios_peek() { return hw.read16(BDA_SEG, hw.read16(BDA_SEG, KB_HEAD)); }

uint16_t Dos::bios_read() {
    if (!bios_key_available(true)) {
        const Regs r = hw.regs();
        uint16_t ip = 0, cs = 0;
        // The caller is the program that issued INT 21h or INT 16h.
        ip = hw.read16(r.ss, r.sp());
        cs = hw.read16(r.ss, uint16_t(r.sp() + 2));
        throw MachineError("keyboard input exhausted: a key is awaited by the code at " + hw.where(cs, ip));
    }
    const uint16_t head = hw.read16(BDA_SEG, KB_HEAD);
    const uint16_t k = hw.read16(BDA_SEG, head);
    uint16_t next = uint16_t(head + 2);
    if (next >= KB_END) next = KB_START;
    hw.write16(BDA_SEG, KB_HEAD, next);
    return k;
}

void Dos::int16() {
    Regs r = hw.regs();
    const uint8_t ah = uint8_t(r.eax >> 8);
    const uint16_t fo = uint16_t(r.sp() + 4);
    uint16_t flags = hw.read16(r.ss, fo);
    switch (ah) {
    case 0x00: case 0x10:
        r.eax = (r.eax & 0xFFFF0000u) | bios_read();
        break;
    case 0x01: case 0x11:
        if (bios_key_available()) {
            r.eax = (r.eax & 0xFFFF0000u) | bios_peek();
            flags &= uint16_t(~0x40);
        } else {
            flags |= 0x40;
        }
        break;
    case 0x02: case 0x12:
        r.eax = (r.eax & 0xFFFFFF00u);
        break;
    case 0x05:
        r.eax = (r.eax & 0xFFFFFF00u) | (bios_stuff(uint16_t(r.ecx)) ? 0 : 1);
        break;
    default:
        break;
    }
    hw.write16(r.ss, fo, flags);
    hw.set_regs(r);
}

size_t Machine::keys_left() const {
    const size_t in_buffer = size_t((read16(BDA_SEG, KB_TAIL) - read16(BDA_SEG, KB_HEAD) + 32) % 32) / 2;
    return in_buffer + dos_->typed.size();
}

void Machine::type_keys(const std::vector<uint16_t>& keys) {
    for (uint16_t k : keys) dos_->typed.push_back(k);
}

bool Machine::key_awaited() const { return dos_->key_awaited; }

// ---- Ctrl-C ------------------------------------------------------------------------------

bool Dos::check_ctrl_c(Call& c) {
    // Only keys already typed count; nothing waits for the terminal here.
    bool waiting = hw.read16(BDA_SEG, KB_HEAD) != hw.read16(BDA_SEG, KB_TAIL);
    if (!waiting && !typed.empty()) waiting = bios_key_available();
    if (!waiting || (bios_peek() & 0xFF) != 0x03) return false;
    bios_read();
    raise_ctrl_c(c);
    return true;
}

Outcome Dos::raise_ctrl_c(Call& c) {
    // DOS shows ^C, puts the caller's registers back and issues INT 23h from
    // the caller's stack.  IRET (or RETF with carry clear) restarts the call;
    // RETF with carry set aborts the program.
    echo("^C\r\n");
    const Call saved = c;
    raise_callback(0x23, c, c.r, c.user_sp, [this, saved](uint16_t sp) {
        Regs r = hw.regs();
        bool abort = false;
        if (sp == uint16_t(saved.user_sp - 2)) {
            abort = (r.eflags & 1) != 0;  // the handler's own carry, not the stacked FLAGS
            r.esp = saved.user_sp;
            hw.set_regs(r);
        } else if (sp != saved.user_sp) {
            throw MachineError("the INT 23h handler returned with SP moved");
        }
        if (abort) {
            terminate(0, 1);
            return;
        }
        Call again;
        again.ss = saved.ss;
        again.user_sp = saved.user_sp;
        again.r = Frame{r.ax(), r.bx(), r.cx(), r.dx(), r.si(), r.di(), r.bp(), r.ds, r.es};
        dispatch(again);
    });
    return Outcome::Redirected;
}

// ---- DOS console functions ----------------------------------------------------------------

Outcome Dos::console(Call& c) {
    Frame& r = c.r;
    auto read_char = [&](bool echo_it, bool check, uint8_t* out) -> bool {
        if (pending_scan) { *out = pending_scan; pending_scan = 0; return true; }
        const int in = input_byte();
        const uint16_t k = in >= 0 ? uint16_t(in) : bios_read();
        uint8_t ch = uint8_t(k);
        if (check && ch == 0x03) { raise_ctrl_c(c); return false; }
        if (ch == 0 || ch == 0xE0) { pending_scan = uint8_t(k >> 8); ch = 0; }
        else if (echo_it) echo(char(ch));
        *out = ch;
        return true;
    };
    switch (r.ah()) {
    case 0x01: case 0x07: case 0x08: {
        uint8_t ch = 0;
        if (!read_char(r.ah() == 0x01, r.ah() != 0x07, &ch)) return Outcome::Redirected;
        r.set_al(ch);
        return Outcome::Done;
    }
    case 0x02:
        if (check_ctrl_c(c)) return Outcome::Redirected;
        echo(char(r.dl()));
        r.set_al(r.dl());
        return Outcome::Done;
    case 0x06:
        c.zero_flag_set = true;
        if (r.dl() != 0xFF) { echo(char(r.dl())); r.set_al(r.dl()); c.zero_flag = false; return Outcome::Done; }
        {
            // A character waits: one left in a redirected standard input,
            // or a key.
            const int file = input_waiting();
            if (!pending_scan && (file == 0 || (file < 0 && !bios_key_available()))) {
                c.zero_flag = true;
                r.set_al(0);
                return Outcome::Done;
            }
        }
        {
            uint8_t ch = 0;
            read_char(false, false, &ch);
            r.set_al(ch);
            c.zero_flag = false;
        }
        return Outcome::Done;
    case 0x09: {
        if (check_ctrl_c(c)) return Outcome::Redirected;
        std::string s;
        for (uint32_t i = 0; i < 0x10000; ++i) {
            const char ch = char(hw.read8(r.ds, uint16_t(r.dx + i)));
            if (ch == '$') break;
            s += ch;
        }
        echo(s);
        r.set_al('$');
        return Outcome::Done;
    }
    case 0x0B:
        if (check_ctrl_c(c)) return Outcome::Redirected;
        {
            const int file = input_waiting();
            r.set_al((pending_scan || file > 0 || (file < 0 && bios_key_available())) ? 0xFF : 0);
        }
        return Outcome::Done;
    case 0x0C: {
        while (hw.read16(BDA_SEG, KB_HEAD) != hw.read16(BDA_SEG, KB_TAIL)) bios_read();
        pending_scan = 0;
        const uint8_t f = r.al();
        if (f != 0x01 && f != 0x06 && f != 0x07 && f != 0x08 && f != 0x0A) return Outcome::Done;
        r.set_ah(f);
        return console(c);
    }
    case 0x0A: {
        if (pending_scan) pending_scan = 0;
        const uint16_t ds = r.ds, dx = r.dx;
        const uint8_t max = hw.read8(ds, dx);
        if (max == 0) return Outcome::Done;
        // The template: the buffer's previous line, when it is one.
        std::string tmpl;
        const uint8_t tl = hw.read8(ds, uint16_t(dx + 1));
        if (tl < max && hw.read8(ds, uint16_t(dx + 2 + tl)) == 0x0D)
            for (uint16_t i = 0; i < tl; ++i) tmpl += char(hw.read8(ds, uint16_t(dx + 2 + i)));
        std::string line;
        size_t tpos = 0;
        auto add = [&](char ch) {
            if (line.size() + 1 >= max) { echo('\a'); return false; }
            line += ch;
            if (uint8_t(ch) < 0x20) { echo('^'); echo(char(ch + 0x40)); }
            else echo(ch);
            return true;
        };
        for (;;) {
            const int in = input_byte();
            const uint16_t k = in >= 0 ? uint16_t(in) : bios_read();
            const uint8_t ch = uint8_t(k), scan = uint8_t(k >> 8);
            if (ch == 0 || ch == 0xE0) {
                if (scan == 0x3B || scan == 0x4D) {          // F1, right arrow: one character
                    if (tpos < tmpl.size() && add(tmpl[tpos])) ++tpos;
                } else if (scan == 0x3D) {                   // F3: the rest of the template
                    while (tpos < tmpl.size() && add(tmpl[tpos])) ++tpos;
                }
                continue;
            }
            if (ch == 0x03) return raise_ctrl_c(c);
            if (ch == 0x0D) {
                for (size_t i = 0; i < line.size(); ++i) hw.write8(ds, uint16_t(dx + 2 + i), uint8_t(line[i]));
                hw.write8(ds, uint16_t(dx + 2 + line.size()), 0x0D);
                hw.write8(ds, uint16_t(dx + 1), uint8_t(line.size()));
                echo('\r');
                return Outcome::Done;
            }
            if (ch == 0x08 || ch == 0x7F) {
                if (!line.empty()) {
                    const bool ctl = uint8_t(line.back()) < 0x20;
                    line.pop_back();
                    echo(ctl ? "\b \b\b \b" : "\b \b");
                    if (tpos > 0) --tpos;
                }
                continue;
            }
            if (ch == 0x1B) {                                 // Esc: start the line again
                echo("\\\r\n");
                line.clear();
                tpos = 0;
                continue;
            }
            if (ch == 0x0A) { echo("\r\n"); continue; }
            if (add(char(ch))) ++tpos;
        }
    }
    case 0x3F: {
        // Reading the CON device: a line with editing, then CR LF.
        while (con_pending.empty()) {
            std::string line;
            for (;;) {
                const uint16_t k = bios_read();
                const uint8_t ch = uint8_t(k);
                if (ch == 0x03) return raise_ctrl_c(c);
                if (ch == 0) continue;
                if (ch == 0x0D) { echo("\r\n"); break; }
                if (ch == 0x08) { if (!line.empty()) { line.pop_back(); echo("\b \b"); } continue; }
                if (ch == 0x1A) { line += char(0x1A); echo("^Z"); continue; }
                line += char(ch);
                echo(char(ch));
            }
            con_pending = line + "\r\n";
        }
        const size_t n = std::min<size_t>(r.cx, con_pending.size());
        hw.write((uint32_t(r.ds) << 4) + r.dx, con_pending.data(), n);
        con_pending.erase(0, n);
        r.ax = uint16_t(n);
        return Outcome::Done;
    }
    default:
        c.carry = true;
        r.ax = 1;
        return Outcome::Done;
    }
}

}  // namespace kdos
