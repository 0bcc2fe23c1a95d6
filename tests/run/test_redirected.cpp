// Whole runs with standard output redirected to a file, as after "> FILE":
// the program started through KESTRANE shares that output, and what lands
// in the file must be what the program writes when the shell starts it.
#include <gtest/gtest.h>

#include <string>

#include "constants.h"
#include "support.h"

namespace {

// Writes its command tail (count byte, text and CR) and some bytes that
// are no text to standard output with 40h, then ends with code 3.
const char* const WRITER = R"(
    org 100h
    mov ah, 40h
    mov bx, 1
    mov dx, 80h
    xor cx, cx
    mov cl, [80h]
    add cx, 2
    int 21h
    mov ah, 40h
    mov bx, 1
    mov dx, bytes
    mov cx, 4
    int 21h
    mov ax, 4C03h
    int 21h
bytes: db 1Fh, 8Bh, 0Dh, 0Ah
)";

class Redirected : public kt::RunFolder {
protected:
    void SetUp() override
    {
        kt::assemble(dir.string(), "WRITER.COM", WRITER);
        kt::copy_kestrane(dir.string());
        cfg.stdout_file = (dir / "OUT.BIN").string();
    }
    // The run's exit code and the file's bytes.
    std::pair<int, std::string> Run(const std::string& program, const std::string& args)
    {
        kdos::Machine m(cfg);
        const kdos::RunResult r = m.run(program, args);
        return {r.exit_code, kt::read_file(cfg.stdout_file)};
    }
};

// A run of ours that printed nothing puts nothing in front of the program's
// output: the bytes equal the shell's start of the program, tail included.
TEST_F(Redirected, ASilentRunLeavesTheProgramsOutputAsTheShellGivesIt)
{
    for (const char* args : {"", "A:FILE.TXT  B:X", "/C:YNQ Proceed"}) {
        SCOPED_TRACE(args);
        const auto shell = Run("C:\\WRITER.COM", args);
        const auto ours = Run("C:\\KESTRANE.COM", std::string("/N WRITER ") + args);
        EXPECT_EQ(shell.first, 3);
        EXPECT_EQ(ours.first, 3);
        // The shell's start gives the count, the blank and the arguments,
        // the CR, then the four other bytes.
        const std::string tail = *args ? std::string(" ") + args : "";
        EXPECT_EQ(shell.second, char(tail.size()) + tail + "\r" + "\x1F\x8B\r\n");
        EXPECT_EQ(ours.second, shell.second);
    }
}

// A run that printed something of its own ends its last line before the
// program writes: its lines come first, then the program's bytes whole.
TEST_F(Redirected, OurOwnLinesEndBeforeTheProgramsOutput)
{
    const auto shell = Run("C:\\WRITER.COM", "X");
    const auto ours = Run("C:\\KESTRANE.COM", "/R /N WRITER X");
    EXPECT_EQ(ours.first, 3);
    ASSERT_GE(ours.second.size(), shell.second.size());
    const std::string own = ours.second.substr(0, ours.second.size() - shell.second.size());
    EXPECT_NE(own.find("WRITER loaded at "), std::string::npos) << own;
    EXPECT_EQ(own.substr(own.size() - 4), "\r\n\r\n") << own;
    EXPECT_EQ(ours.second.substr(own.size()), shell.second);
}

}  // namespace
