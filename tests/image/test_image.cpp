// The program file: an MZ header laid out like a .COM image, and code that
// an 80386 can run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "support.h"

namespace {

std::string RunCommand(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

class ProgramFile : public ::testing::Test {
protected:
    std::string file = kt::read_file(KESTRANE_COM);
    ExeHeader header = kt::exe_header_of(file);
};

TEST_F(ProgramFile, HeaderIsComLikeMz)
{
    ASSERT_GE(file.size(), 0x24u);
    EXPECT_EQ(file[0], 'M');
    EXPECT_EQ(file[1], 'Z');
    const uint16_t lastPage = header.start.lastPageBytes, pages = header.start.pages;
    const size_t declared = lastPage ? (pages - 1) * 512u + lastPage : pages * 512u;
    EXPECT_EQ(declared, file.size());
    EXPECT_EQ(header.relocations, 0) << "relocation entries";
    EXPECT_EQ(header.headerParagraphs, 2) << "header paragraphs";
    EXPECT_EQ(header.maxExtra, 0xFFFF) << "maximum extra allocation";
    EXPECT_EQ(header.initialSs, 0xFFF0) << "SS relative: the PSP";
    EXPECT_EQ(header.entryIp, 0x0100) << "IP";
    EXPECT_EQ(header.entryCs, 0xFFF0) << "CS relative: the PSP";
}

TEST_F(ProgramFile, EntryJumpThenOptionFlags)
{
    // Load module offset 0 is PSP:0100h.
    EXPECT_EQ(uint8_t(file.at(0x20)), 0xE9) << "three-byte near jump at the entry";
    EXPECT_EQ(file.at(0x23), 0x00) << "OptionFlags is 0 in the file";
    EXPECT_EQ(kt::kestrane_symbol("OptionFlags"), 0x103u);
}

TEST_F(ProgramFile, KeptSizeCoversImageAndStack)
{
    const uint32_t loadBytes = file.size() - 0x20;
    const uint32_t loadParas = (loadBytes + 15) / 16;
    const uint32_t minExtra = header.minExtra;
    const uint32_t kept = 0x10 + loadParas + minExtra;
    EXPECT_EQ(kept, kt::kestrane_symbol("__kept_paras"));
    EXPECT_EQ(header.initialSp, kept * 16) << "SP at the top of the kept block";
    // The image (PSP, code, data and BSS) ends 1 KB below the stack top.
    EXPECT_EQ(kt::kestrane_symbol("__image_paras") + 0x40, kept);
    EXPECT_GE(kt::kestrane_symbol("__image_paras") * 16, kt::kestrane_symbol("__bss_end"));
    EXPECT_LT(kept * 16, 0x10000u);
}

TEST_F(ProgramFile, NoInstructionNewerThanThe386)
{
    // Disassemble the code as 16-bit code and look for mnemonics that the
    // 80386 does not have (486: bswap, cmpxchg, xadd, invd, wbinvd, invlpg;
    // Pentium and later: cpuid, rdtsc, cmov, ...; and any SSE/MMX/x87).
    const std::string dis = RunCommand(std::string("objdump -d -M i8086 -j .text ") + KESTRANE_ELF);
    ASSERT_NE(dis.find("<StartUp>:"), std::string::npos);
    static const char* const newer[] = {"bswap", "cmpxchg", "xadd", "invd", "wbinvd", "invlpg",
                                        "cpuid", "rdtsc", "rdmsr", "wrmsr", "cmov", "sysenter",
                                        "fld", "fst", "emms", "movq", "%xmm", "%mm", "%st", "ud2"};
    std::istringstream lines(dis);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t tab = line.rfind('\t');
        if (tab == std::string::npos)
            continue;
        // The mnemonic, after any prefixes such as "rep" or "addr32", and
        // its operands; constants like $0xadd are not mnemonics.
        std::istringstream words(line.substr(tab + 1));
        std::string mnemonic;
        while (words >> mnemonic && (mnemonic == "rep" || mnemonic == "repz" || mnemonic == "repnz" ||
                                     mnemonic == "lock" || mnemonic == "addr32" || mnemonic == "data32")) {
        }
        const std::string operands{std::istreambuf_iterator<char>(words), {}};
        for (const char* m : newer) {
            if (m[0] == '%')
                EXPECT_EQ(operands.find(m), std::string::npos) << line;
            else
                EXPECT_NE(mnemonic.rfind(m, 0), 0u) << line;
        }
    }
}

}  // namespace
