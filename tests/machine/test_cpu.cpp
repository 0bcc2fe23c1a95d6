// The CPU side: interrupt delivery through the IVT, ROM handlers, and the
// errors that stop a run (runaway, invalid opcode, HLT, exceptions).
#include <gtest/gtest.h>

#include "support.h"

namespace {

using kdos::Machine;
using kdos::MachineError;

struct Cpu : ::testing::Test {
    std::string dir = kt::temp_dir();
    std::string run_error(const std::string& source, uint64_t budget = 200000) {
        kt::assemble(dir, "T.COM", "org 100h\n" + source);
        kdos::Config cfg = kt::config_for(dir);
        cfg.block_budget = budget;
        Machine m(cfg);
        try {
            m.run("C:\\T.COM");
        } catch (const MachineError& e) {
            return e.what();
        }
        return "no error";
    }
};

TEST_F(Cpu, GuestHookOfInt21SitsInFrontOfDos) {
    // The program points INT 21h at its own handler, which counts calls
    // and chains to the old vector; DOS still serves every call.
    kt::assemble(dir, "HOOK.COM", R"(
        org 100h
        mov ax, 3521h
        int 21h
        mov [old], bx
        mov [old+2], es
        mov dx, hook
        mov ax, 2521h
        int 21h
        mov dx, msg
        mov ah, 9
        int 21h
        mov ah, 9
        int 21h
        mov al, [count]
        mov ah, 4Ch
        int 21h
hook:   inc byte [cs:count]
        jmp far [cs:old]
old:    dd 0
count:  db 0
msg:    db 'hi $'
    )");
    Machine m(kt::config_for(dir));
    const kdos::RunResult r = m.run("C:\\HOOK.COM");
    EXPECT_EQ(m.transcript(), "hi hi ");
    EXPECT_EQ(r.exit_code, 2);  // the two 09h calls made after the hook was in place
}

TEST_F(Cpu, SoftwareInterruptPushesFlagsCsIpAndClearsIf) {
    // INT 60h to a handler of the program's own: it sees FLAGS, CS and the
    // return IP on its stack and IF clear.
    kt::assemble(dir, "INT.COM", R"(
        org 100h
        xor ax, ax
        mov es, ax
        mov word [es:60h*4], handler
        mov [es:60h*4+2], cs
        sti
        int 60h
after:  mov ah, 4Ch
        int 21h
handler:
        mov bp, sp
        xor al, al
        cmp word [bp], after
        jne .bad
        mov bx, cs
        cmp [bp+2], bx
        jne .bad
        test word [bp+4], 200h      ; IF was set when INT ran
        jz .bad
        pushf
        pop bx
        test bx, 200h               ; and is clear inside
        jnz .bad
        mov al, 1
.bad:   iret
    )");
    Machine m(kt::config_for(dir));
    EXPECT_EQ(m.run("C:\\INT.COM").exit_code, 1);
}

TEST_F(Cpu, ErrorsNameTheirCause) {
    struct Case { const char* what; std::string source; std::string expect; };
    const Case cases[] = {
        {"runaway", "jmp $\n", "instruction budget exhausted"},
        {"invalid opcode", "nop\nud2\n", "Invalid instruction"},
        {"stray HLT", "nop\nhlt\n", "HLT executed at"},
        {"divide error", "xor bl, bl\ndiv bl\n", "CPU exception 0 (divide error)"},
        {"keyboard runs dry", "mov ah, 0\nint 16h\n", "keyboard input exhausted"},
    };
    for (const Case& c : cases) {
        const std::string e = run_error(c.source);
        EXPECT_NE(e.find(c.expect), std::string::npos) << c.what << ": " << e;
    }
    // The place is named as CS:IP: the ud2 follows one NOP at 100h.
    EXPECT_NE(run_error("nop\nud2\n").find(":0101"), std::string::npos);
}

}  // namespace

namespace {

TEST(Cpu2, HostWritesOverCodeThatRanAreSeen) {
    // Unicorn keeps translated code across uc_mem_write; the machine drops
    // it, so a loop changed from INC AX to DEC AX counts the other way.
    kdos::Machine m;
    const std::string code = kt::nasm("mov cx, 100\nagain: inc ax\nloop again\nhlt");  // INC AX at 3
    m.write(0x20000, code.data(), code.size());
    for (uint8_t op : {0x40, 0x48}) {
        m.write8(0x2000, 3, op);
        kdos::Regs r = m.regs();
        r.cs = 0x2000;
        r.eip = 0;
        r.eax = 0;
        m.set_regs(r);
        EXPECT_EQ(m.execute(), 0x20007u);
        EXPECT_EQ(m.regs().ax(), op == 0x40 ? 100 : 0x10000 - 100);
    }
}

}  // namespace

namespace {

TEST(Cpu2, CountsInstructionsExactlyWhenAsked) {
    // mov cx,10 / inc ax / loop / hlt: 1 + 10 * 2 + 1 instructions; then a
    // REP STOSB of 5 bytes counts each iteration and the final test of CX.
    kdos::Machine m;
    const std::string code = kt::nasm("mov cx, 10\nagain: inc ax\nloop again\nhlt\n"
                                      "mov cx, 5\nrep stosb\nhlt");  // the second part at 7
    m.write(0x20000, code.data(), code.size());
    auto run_from = [&](uint16_t ip) {
        kdos::Regs r = m.regs();
        r.cs = r.es = 0x2000;
        r.eip = ip;
        r.edi = 0x100;
        m.set_regs(r);
        m.reset_instructions();
        m.execute();
        return m.instructions();
    };
    EXPECT_EQ(run_from(0), 0u) << "not counting unless asked";
    m.count_instructions(true);
    EXPECT_EQ(run_from(0), 22u);
    EXPECT_EQ(run_from(7), 1u + (5 + 1) + 1);
    m.count_instructions(false);
    EXPECT_EQ(run_from(0), 0u);
}

}  // namespace
