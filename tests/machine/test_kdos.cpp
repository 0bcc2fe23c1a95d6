// The kdos runner: options, exit codes, console and keys on the terminal.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "support.h"

namespace {

struct Kdos : ::testing::Test {
    std::string dir = kt::temp_dir();
    std::string out;
    // Runs kdos in `dir` with the arguments (shell words) and stdin text.
    int run(const std::string& args, const std::string& input = "") {
        kt::write_file(dir + "/stdin.txt", input);
        const std::string cmd = "cd '" + dir + "' && '" KDOS_RUNNER "' " + args +
                                " <stdin.txt >stdout.txt 2>&1";
        const int status = std::system(cmd.c_str());
        out = kt::read_file(dir + "/stdout.txt");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void SetUp() override { kt::copy_program(dir, "REPORT.COM"); }
    void CopyKestrane() { kt::copy_kestrane(dir); }
};

TEST_F(Kdos, RunsAProgramFromTheCurrentFolderAsDriveC) {
    EXPECT_EQ(run("REPORT.COM a:x.y /E2b"), 0x2B) << out;
    EXPECT_EQ(kt::line(out, "TAIL="), "TAIL=0B [ a:x.y /E2b]");
    EXPECT_EQ(kt::line(out, "PATH="), "PATH=C:\\REPORT.COM");
    EXPECT_EQ(run("report /E01"), 1) << "the extension is found as COMMAND.COM would";
    EXPECT_EQ(run("'C:\\REPORT.COM' /E02"), 2) << "a DOS path";
}

TEST_F(Kdos, OptionsReachTheMachine) {
    const std::string sub = dir + "/other";
    ASSERT_EQ(std::system(("mkdir '" + sub + "' && cp '" + dir + "/REPORT.COM' '" + sub + "/R2.COM'").c_str()), 0);
    EXPECT_EQ(run("--dos 3.30 --env FOO=BAR --drive 'D=" + sub + "' 'D:\\R2.COM'"), 0) << out;
    EXPECT_EQ(kt::field(out, "VER"), "1E03");
    EXPECT_NE(out.find("ENV=FOO=BAR\r\n"), std::string::npos) << out;
    EXPECT_EQ(kt::line(out, "PATH="), "PATH=D:\\R2.COM");
    EXPECT_EQ(run("--dos 4.1 REPORT.COM"), 0) << out;
    EXPECT_EQ(kt::field(out, "VER"), "0A04") << "4.1 is 4.10";
}

TEST_F(Kdos, AProgramOutsideTheDrivesBringsItsFolderAsD) {
    const std::string elsewhere = kt::temp_dir();
    kt::copy_program(elsewhere, "REPORT.COM");
    EXPECT_EQ(run("'" + elsewhere + "/report.com' /E03"), 3) << out;
    EXPECT_EQ(kt::line(out, "PATH="), "PATH=D:\\REPORT.COM");
}

// Keys from a pipe: in order, a line end (LF or CR LF) is Enter, and one
// Enter follows the last byte.  A program still waiting for a key after
// that, by reading or by polling, ends the run.
TEST_F(Kdos, KeysFromAPipe) {
    // Reads two lines with 0Ah, shows them, exits with their lengths.
    kt::assemble(dir, "LINES.COM", R"(
        org 100h
        mov dx, one
        mov ah, 0Ah
        int 21h
        mov dx, two
        int 21h
        xor bh, bh
        mov bl, [one + 1]
        mov byte [one + 2 + bx], '$'
        mov bl, [two + 1]
        mov byte [two + 2 + bx], '$'
        mov ah, 9
        mov dx, open
        int 21h
        mov dx, one + 2
        int 21h
        mov dx, mid
        int 21h
        mov dx, two + 2
        int 21h
        mov dx, close
        int 21h
        mov al, [one + 1]
        shl al, 4
        or al, [two + 1]
        mov ah, 4Ch
        int 21h
open:   db '[$'
mid:    db '][$'
close:  db ']$'
one:    db 20, 0
        times 22 db 0
two:    db 20, 0
        times 22 db 0
    )");
    // Polls with INT 16h 01h, then reads and shows each key, for ever.
    kt::assemble(dir, "POLL.COM", R"(
        org 100h
again:  mov ah, 1
        int 16h
        jz again
        mov ah, 0
        int 16h
        mov dl, al
        mov ah, 2
        int 21h
        jmp again
    )");
    struct Case { const char* what; std::string program, input; int status; std::string says; };
    const Case cases[] = {
        {"two lines", "LINES.COM", "hello\nab\n", 0x52, "hello\rab\r[hello][ab]"},
        {"the last line without its end", "LINES.COM", "hi\nab", 0x22, "[hi][ab]"},
        {"CR LF is one Enter", "LINES.COM", "hi\r\nab\r\n", 0x22, "[hi][ab]"},
        {"one Enter after the input", "LINES.COM", "hi\n", 0x20, "[hi][]"},
        {"a read after that Enter", "LINES.COM", "", 124, "keyboard input exhausted: a key is awaited"},
        {"a poll sees the keys", "POLL.COM", "ab", 124, "ab\r\nkdos: keyboard input exhausted: the program keeps testing"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.program, c.input), c.status) << c.what << "\n" << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.what << "\n" << out;
        if (c.status == 124) {
            EXPECT_NE(out.find("standard input has ended"), std::string::npos) << c.what << "\n" << out;
        }
    }
}

// KESTRANE's end-of-run pause empties the type-ahead, then waits for a
// key: the piped keys answer the prompt and the pause in turn, and the run
// ends with the child's exit code.
TEST_F(Kdos, KestranePauseWithPipedKeys) {
    CopyKestrane();
    struct Case { const char* what; std::string args, input; int status; std::string says; };
    const Case cases[] = {
        {"a key for /P", "/P REPORT /E2A", "x", 0x2A, "EXIT=2A"},
        {"the Enter after the input for /P", "/P REPORT /E2A", "", 0x2A, "EXIT=2A"},
        {"a new name at the prompt, then the error's pause", "NOSUCH", "\x1bREPORT /E2B\n", 0x2B,
         "REPORT loaded at"},
        {"the prompt asks again after the input", "NOSUCH", "", 124, "keyboard input exhausted"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run("KESTRANE.COM " + c.args, c.input), c.status) << c.what << "\n" << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.what << "\n" << out;
        if (c.status == 124) continue;
        EXPECT_NE(out.find("Press any key to continue..."), std::string::npos) << c.what << "\n" << out;
        EXPECT_NE(out.find("EXIT="), std::string::npos) << c.what << ": the child ran\n" << out;
    }
}

// --shell: the SHELL= line lies in memory as DOS's start-up keeps it, which
// KESTRANE reads below DOS 5 instead of its command tail.
TEST_F(Kdos, ShellLine) {
    CopyKestrane();
    struct Case { const char* what; std::string args; int status; std::string says; };
    const Case cases[] = {
        {"the line, not the tail", "--dos 4.0 --shell 'SHELL=C:\\KESTRANE.COM REPORT /E02' KESTRANE.COM REPORT /E01", 2,
         "EXIT=02"},
        {"DOS 5 reads the tail", "--dos 5.0 --shell 'SHELL=C:\\KESTRANE.COM REPORT /E02' KESTRANE.COM REPORT /E01", 1,
         "EXIT=01"},
        {"program and tail from the line", "--shell 'C:\\KESTRANE.COM REPORT /E03'", 3, "EXIT=03"},
        {"empty", "--shell '' KESTRANE.COM", 125, "the --shell line names no program"},
        {"no path", "--shell 'SHELL=  '", 125, "the --shell line names no program"},
        {"another program", "--shell 'SHELL=C:\\OTHER.COM /R' KESTRANE.COM", 125,
         "the --shell line names OTHER.COM, but the program is KESTRANE.COM"},
        {"a CR inside", "--shell 'C:\\KESTRANE.COM\r/R' KESTRANE.COM", 125, "control character"},
        {"a path DOS cannot hold", "--shell 'C:\\KES<TRANE.COM'", 125, "holds '<'"},
        {"too long", "--shell 'C:\\KESTRANE.COM " + std::string(250, 'A') + "'", 125, "longer than 255 characters"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.args), c.status) << c.what << "\n" << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.what << "\n" << out;
    }
}

// No budget unless asked: a program runs on past the machine's default.
TEST_F(Kdos, BudgetOnlyWhenAsked) {
    kt::assemble(dir, "LONG.COM", "org 100h\nmov ecx, " + std::to_string(kdos::Config().block_budget + 1000) +
                                      "\nl: dec ecx\njnz l\nmov ax, 4C07h\nint 21h\n");
    EXPECT_EQ(run("LONG.COM"), 7) << out;
    EXPECT_EQ(run("--budget 1000 LONG.COM"), 124) << out;
    EXPECT_NE(out.find("instruction budget exhausted (1000 blocks)"), std::string::npos) << out;
}

// --stdin and --stdout: the program's handles 0 and 1 on host files, as
// after "< IN" and "> OUT"; handle 2 stays the console.
TEST_F(Kdos, StandardInputAndOutputFromAndToFiles) {
    // Copies handle 0 to handle 1 (3Fh/40h), writes "!" with 02h and a
    // note to handle 2; exits with 1 when handle 1 is a file (4400h).
    kt::assemble(dir, "COPY.COM", R"(
        org 100h
again:  mov ah, 3Fh
        xor bx, bx
        mov cx, 16
        mov dx, buf
        int 21h
        or ax, ax
        jz done
        mov cx, ax
        mov ah, 40h
        mov bx, 1
        int 21h
        jmp again
done:   mov ah, 2
        mov dl, '!'
        int 21h
        mov ah, 40h
        mov bx, 2
        mov cx, 5
        mov dx, note
        int 21h
        mov ax, 4400h
        mov bx, 1
        int 21h
        mov al, 1
        test dl, 80h
        jz exit
        mov al, 0
exit:   mov ah, 4Ch
        int 21h
note:   db 'note', 10
buf:
)");
    kt::write_file(dir + "/IN.TXT", "line one\r\nline two\r\n");
    EXPECT_EQ(run("--stdin IN.TXT --stdout OUT.TXT COPY.COM"), 1) << out;
    EXPECT_EQ(kt::read_file(dir + "/OUT.TXT"), "line one\r\nline two\r\n!");
    EXPECT_EQ(out, "note\n");
    EXPECT_EQ(run("--stdin NOSUCH.TXT COPY.COM"), 125) << out;
    EXPECT_NE(out.find("no such file: NOSUCH.TXT"), std::string::npos) << out;
}

// What the machine does not model ends the run with a message naming it
// and status 126, before the program can go on without it.
TEST_F(Kdos, WhatIsNotModelledEndsTheRunWithItsOwnStatus) {
    struct Case { const char* source; const char* says; };
    const Case cases[] = {
        {"org 100h\nmov ax, 1687h\nint 2Fh\nmov ax, 4C00h\nint 21h\n", "kdos: DPMI is not modelled (INT 2Fh 1687h)"},
        {"org 100h\nmov ax, 0DE00h\nint 67h\nmov ax, 4C00h\nint 21h\n", "kdos: VCPI is not modelled (INT 67h DE00h)"},
    };
    for (const Case& c : cases) {
        kt::assemble(dir, "ASKS.COM", c.source);
        EXPECT_EQ(run("ASKS.COM"), 126) << c.says << "\n" << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
    // Other multiplex queries find nothing installed (AL stays 00h): XMS.
    kt::assemble(dir, "XMS.COM", "org 100h\nmov ax, 4300h\nint 2Fh\nmov ah, 4Ch\nint 21h\n");
    EXPECT_EQ(run("XMS.COM"), 0) << out;
    // A CPU exception is a machine error: 124.
    kt::assemble(dir, "UD.COM", "org 100h\nud2\n");
    EXPECT_EQ(run("UD.COM"), 124) << out;
    EXPECT_NE(out.find("Invalid instruction"), std::string::npos) << out;
}

TEST_F(Kdos, UsageAndErrors) {
    struct Case { std::string args; int status; std::string says; };
    const Case cases[] = {
        {"--help", 0, "--memory KB        conventional memory, 64 to 640"},
        {"--help", 0, "\"SHELL=C:\\KESTRANE.COM /R HELLO\""},
        {"NOSUCH.COM", 127, "no such program: NOSUCH.COM"},
        {"'C:\\NOSUCH.COM'", 127, "error 2 (file not found)"},
        {"--drive D=/no/such/folder REPORT.COM", 125, "no such folder: /no/such/folder"},
        {"--drive 1=. REPORT.COM", 125, "--drive wants X=DIR"},
        {"--dos six REPORT.COM", 125, "--dos wants MAJOR.MINOR"},
        {"--dos 6.222 REPORT.COM", 125, "--dos wants MAJOR.MINOR"},
        {"--true-dos 6. REPORT.COM", 125, "--true-dos wants MAJOR.MINOR"},
        {"--drdos 10G2 REPORT.COM", 125, "--drdos wants a version word in hex"},
        {"--memory 63 REPORT.COM", 125, "--memory wants a size in KB, 64 to 640, not '63'"},
        {"--memory 641 REPORT.COM", 125, "--memory wants a size in KB, 64 to 640, not '641'"},
        {"--memory 512k REPORT.COM", 125, "--memory wants a size in KB"},
        {"--umb C800 REPORT.COM", 125, "--umb wants SEG:PARAS in hex"},
        {"--umb C800:10x REPORT.COM", 125, "--umb wants SEG:PARAS in hex"},
        {"--memory 512 --umb 7FF0:100 REPORT.COM", 125, "--umb 7FF0:100 starts below the top of conventional memory"},
        {"--umb C800:1000 --umb D000:10 REPORT.COM", 125, "--umb D000:10 starts inside the region before it"},
        {"--umb E000:1001 REPORT.COM", 125, "--umb E000:1001 reaches into the ROM at F000h"},
        {"--umb C800:1 REPORT.COM", 125, "a region needs at least 2 paragraphs"},
        {"--empty 3 REPORT.COM", 125, "--empty wants a drive letter"},
        {"--env =X REPORT.COM", 125, "--env wants NAME=VALUE"},
        {"--env A=" + std::string(32760, 'x') + " REPORT.COM", 125, "DOS allows 32 KB"},
        {"--budget lots REPORT.COM", 125, "--budget wants a number of blocks"},
        {"REPORT.COM " + std::string(126, 'x'), 125, "the command tail (a blank, then ARGS) would take 127 characters"},
        {"--frobnicate REPORT.COM", 125, "unknown option --frobnicate"},
        {"", 125, "no program given"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.args), c.status) << c.args.substr(0, 80) << "\n" << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.args.substr(0, 80) << "\n" << out;
    }
    // The memory range's ends and the longest tail are accepted.
    EXPECT_EQ(run("--memory 64 REPORT.COM /E05"), 5) << out;
    EXPECT_EQ(run("--memory 640 --umb A000:2 --umb C800:2800 REPORT.COM /E06"), 6) << out;
    EXPECT_EQ(run("REPORT.COM /E07 " + std::string(120, 'x')), 7) << out;
}

// In a terminal the keys are read raw, Ctrl-C stops kdos with 130, and the
// terminal's modes are as before on every way out.
struct KdosTerminal : Kdos {
    // Runs kdos on a new pseudo-terminal; once `prompt` has appeared, types
    // `keys` (in one write, as a paste or a fast typist gives them) again
    // whenever the output pauses, until kdos ends (keys that come before
    // the program empties its type-ahead are thrown away).
    int run_on_terminal(const std::string& args, const std::string& prompt, const std::string& keys, bool* restored) {
        int master = -1;
        const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(126);
            execl("/bin/sh", "sh", "-c", ("exec '" KDOS_RUNNER "' " + args).c_str(), static_cast<char*>(nullptr));
            _exit(126);
        }
        termios before {};
        tcgetattr(master, &before);
        out.clear();
        // A pause of 100 ms in the output; after 300 of them kdos counts as hung.
        for (int pauses = 0; pauses < 300;) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buf[512];
                const ssize_t n = read(master, buf, sizeof buf);
                if (n <= 0) break;  // kdos has ended and closed the terminal
                out.append(buf, size_t(n));
            } else {
                ++pauses;
                if (out.find(prompt) != std::string::npos &&
                    write(master, keys.data(), keys.size()) != ssize_t(keys.size()))
                    break;
            }
        }
        kill(pid, SIGKILL);  // only if it is still running
        int status = 0;
        waitpid(pid, &status, 0);
        termios after {};
        tcgetattr(master, &after);
        close(master);
        *restored = after.c_lflag == before.c_lflag && after.c_iflag == before.c_iflag &&
                    std::equal(std::begin(after.c_cc), std::end(after.c_cc), std::begin(before.c_cc));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(KdosTerminal, PauseAndCtrlC) {
    CopyKestrane();
    // Says so, then spins for ever (the message shows that kdos is ready).
    kt::assemble(dir, "SPIN.COM", "org 100h\nmov dx, msg\nmov ah, 9\nint 21h\njmp $\nmsg: db 'spinning$'\n");
    struct Case { const char* what; std::string args, prompt, keys; int status; std::string says; };
    const Case cases[] = {
        {"a key without Enter ends the pause", "KESTRANE.COM /P REPORT /E2A", "Press any key", "x", 0x2A, "EXIT=2A"},
        {"Ctrl-C at the pause", "KESTRANE.COM /P REPORT /E2A", "Press any key", "\x03", 130, "kdos: stopped by Ctrl-C"},
        {"Ctrl-C in a program that asks for no key", "SPIN.COM", "spinning", "\x03", 130, "kdos: stopped by Ctrl-C"},
        // Esc clears the offered line; the name typed right behind it is no
        // escape sequence and reaches the prompt whole (the Esc answers the
        // end-of-run pause that the error asks for).
        {"Esc, then a name at once", "KESTRANE.COM NOSUCH", "ENTRY :  ", "\x1bREPORT /E2B\r", 0x2B, "EXIT=2B"},
    };
    for (const Case& c : cases) {
        bool restored = false;
        EXPECT_EQ(run_on_terminal(c.args, c.prompt, c.keys, &restored), c.status) << c.what << "\n" << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.what << "\n" << out;
        EXPECT_TRUE(restored) << c.what;
    }
}

}  // namespace
