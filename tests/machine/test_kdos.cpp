// The kdos runner: options, exit codes, console and keys on the terminal.
#include <gtest/gtest.h>

#include <sys/wait.h>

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
}

TEST_F(Kdos, AProgramOutsideTheDrivesBringsItsFolderAsD) {
    const std::string elsewhere = kt::temp_dir();
    kt::copy_program(elsewhere, "REPORT.COM");
    EXPECT_EQ(run("'" + elsewhere + "/report.com' /E03"), 3) << out;
    EXPECT_EQ(kt::line(out, "PATH="), "PATH=D:\\REPORT.COM");
}

TEST_F(Kdos, KeysComeFromStandardInput) {
    kt::assemble(dir, "ECHO.COM", R"(
        org 100h
        mov byte [buf], 20
        mov dx, buf
        mov ah, 0Ah
        int 21h
        mov bl, [buf + 1]
        xor bh, bh
        mov byte [buf + 2 + bx], '$'
        mov dx, said
        mov ah, 9
        int 21h
        mov dx, buf + 2
        int 21h
        mov al, [buf + 1]
        mov ah, 4Ch
        int 21h
said:   db 10, 'got $'
buf:    times 24 db 0
    )");
    EXPECT_EQ(run("ECHO.COM", "hello\n"), 5) << out;
    EXPECT_EQ(out, "hello\r\ngot hello");
    // Without input left the run stops with an error instead of waiting.
    EXPECT_EQ(run("ECHO.COM", ""), 124) << out;
    EXPECT_NE(out.find("keyboard input exhausted"), std::string::npos) << out;
}

TEST_F(Kdos, UsageAndErrors) {
    struct Case { std::string args; int status; std::string says; };
    const Case cases[] = {
        {"--help", 0, "usage: kdos"},
        {"NOSUCH.COM", 127, "no such program: NOSUCH.COM"},
        {"'C:\\NOSUCH.COM'", 127, "error 2 (file not found)"},
        {"--drive D=/no/such/folder REPORT.COM", 125, "no such folder: /no/such/folder"},
        {"--dos six REPORT.COM", 125, "--dos wants MAJOR.MINOR"},
        {"--frobnicate REPORT.COM", 125, "unknown option --frobnicate"},
        {"", 125, "no program given"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.args), c.status) << c.args << "\n" << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.args << "\n" << out;
    }
}

}  // namespace
