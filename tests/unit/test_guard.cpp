// The write guard: a store by the utility's own code outside what it may
// write stops the call with the address, the routine and the bytes; the
// places it may write pass; a test can turn the guard off.
#include <gtest/gtest.h>

#include <string>

#include "guard.h"
#include "support.h"

namespace {

using kdos::Far;
using kdos::Image;
using kt::image_setup;

// Copies two bytes from the utility's own data to `to` with its FarCopy;
// returns the error text, empty when the call went through.
std::string CopyTo(Image& img, Far to)
{
    try {
        img.call("FarCopy", {to.packed(), img.far("OptionFlags").packed(), 2});
    } catch (const kdos::MachineError& e) {
        return e.what();
    }
    return "";
}

struct Target {
    const char* name;
    bool allowed;
    // The place, given the image (its segment, the shell and the chain).
    Far (*at)(Image&);
};

const Target TARGETS[] = {
    {"own command tail", true, [](Image& i) { return Far{i.seg(), offsetof(::Psp, tail)}; }},
    {"own environment word", true, [](Image& i) { return Far{i.seg(), offsetof(::Psp, environment)}; }},
    {"own image data", true, [](Image& i) { return i.far("OptionFlags"); }},
    {"vector 23h", true, [](Image&) { return Far{0, 0x8C}; }},
    {"shell's MCB size", true, [](Image& i) { return Far{uint16_t(i.machine().shell_psp() - 1), offsetof(::Mcb, size)}; }},
    {"own FCB area", false, [](Image& i) { return Far{i.seg(), offsetof(::Psp, fcb1)}; }},
    {"own PSP's INT 20h", false, [](Image& i) { return Far{i.seg(), offsetof(::Psp, int20)}; }},
    {"shell's command tail", false, [](Image& i) { return Far{i.machine().shell_psp(), offsetof(::Psp, tailLength)}; }},
    {"shell's MCB name", false, [](Image& i) { return Far{uint16_t(i.machine().shell_psp() - 1), offsetof(::Mcb, name)}; }},
    {"vector 22h", false, [](Image&) { return Far{0, 0x88}; }},
    {"List of Lists' first MCB", false, [](Image& i) {
         const Far l = i.machine().list_of_lists();
         return Far{l.seg, uint16_t(l.off + LOL_FIRST_MCB)};
     }},
    {"BIOS data area", false, [](Image&) { return Far{0x40, 0x1A}; }},
};

// gtest shows a case by its name, not as a dump of its bytes.
void PrintTo(const Target& c, std::ostream* os) { *os << c.name; }

class GuardTarget : public ::testing::TestWithParam<Target> {};

TEST_P(GuardTarget, StopsOnlyWhereTheUtilityMayNotWrite)
{
    Image img(kdos::Config(), image_setup());
    ASSERT_NE(img.machine().write_guard(), nullptr);
    const Far at = GetParam().at(img);
    // Options set: the byte at 103h differs from the file's, and the code
    // is still known as the utility's.
    img.write8("OptionFlags", 0x81);
    const std::string err = CopyTo(img, at);
    if (GetParam().allowed) {
        EXPECT_EQ(err, "");
    } else {
        EXPECT_NE(err.find("write guard:"), std::string::npos) << err;
        EXPECT_NE(err.find("in FarCopy"), std::string::npos) << err;
        char addr[16];
        std::snprintf(addr, sizeof addr, "linear %05X", at.linear());
        EXPECT_NE(err.find(addr), std::string::npos) << err;
        // The bytes that were to be written: OptionFlags and the next byte.
        const std::string bytes = "wrote 81 ";
        EXPECT_NE(err.find(bytes), std::string::npos) << err;
    }
}

INSTANTIATE_TEST_SUITE_P(Places, GuardTarget, ::testing::ValuesIn(TARGETS),
                         [](const auto& info) {
                             std::string n;
                             for (const char* p = info.param.name; *p; ++p)
                                 n += std::isalnum(uint8_t(*p)) ? *p : '_';
                             return n;
                         });

TEST(Guard, TurnedOffLetsATestPoke)
{
    kdos::Config cfg;
    cfg.guard_writes = false;
    Image img(cfg, image_setup());
    EXPECT_EQ(img.machine().write_guard(), nullptr);
    const Far tail{img.machine().shell_psp(), offsetof(::Psp, tailLength)};
    EXPECT_EQ(CopyTo(img, tail), "");
    EXPECT_EQ(img.machine().read8(tail.seg, tail.off), img.read8("OptionFlags"));
}

TEST(Guard, ScratchMemoryOfTheHarnessIsTheTestsToGive)
{
    Image img(kdos::Config(), image_setup());
    const Far buf = img.put_far("xx");
    EXPECT_EQ(CopyTo(img, buf), "");
}

TEST(Guard, WatchesWholeRunsOfTheBuiltUtility)
{
    const std::string com = KESTRANE_COM;
    kdos::Config cfg;
    cfg.drives['C'] = com.substr(0, com.rfind('/'));
    cfg.drives['D'] = KDOS_PROGRAM_DIR;
    kdos::Machine m(cfg);
    ASSERT_NE(m.write_guard(), nullptr);
    const kdos::RunResult r = m.run("C:\\KESTRANE.COM", "/S D:HELLO.COM");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(m.transcript().find("Hello from HELLO.COM"), std::string::npos);
    EXPECT_GT(m.write_guard()->checked(), 100u);
}

}  // namespace
