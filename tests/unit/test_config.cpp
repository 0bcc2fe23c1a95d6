// The CONFIG value: looked up once, in the utility's environment or in one
// found through the code that fills an EXEC parameter block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

using kdos::Far;
using kt::image_setup;

namespace {

// Fields not set here keep their Config defaults. The strings in env stay in the order given,
// which the case with two CONFIG strings depends on. A nonzero drdos makes the machine a DR-DOS
// one, whatever dos_major says.
kdos::Config Dos(uint8_t major, uint8_t minor, std::vector<std::string> env, uint16_t drdos = 0)
{
    kdos::Config cfg;
    cfg.dos_major = major;
    cfg.dos_minor = minor;
    cfg.drdos = drdos;
    cfg.env = std::move(env);
    return cfg;
}

// ConfigValue as its length byte and the bytes that length covers.
std::string Value(kdos::Image& img)
{
    // A length byte of 0xFF marks a value not looked up yet, not 255 bytes. It is read as length
    // zero, so the result is then the single byte FF, which equals none of the expected strings.
    const uint8_t n = img.read8("ConfigValue");
    const std::vector<uint8_t> v = img.bytes("ConfigValue", size_t(1 + (n == 0xFF ? 0 : n)));
    return std::string(v.begin(), v.end());
}

// Twelve bytes are the whole of ALL_OTHERS: the length byte, ten characters and the zero.
std::string Bytes(kdos::Image& img, const std::string& name)
{
    const std::vector<uint8_t> v = img.bytes(name, 12);
    return std::string(v.begin(), v.end());
}

// The length covers whatever is in s, so a caller that expects the closing zero to be counted must
// append it: NETWORK and its zero give length 8. An empty s gives one zero byte.
std::string Counted(const std::string& s) { return char(s.size()) + s; }

// The length byte is a literal of its own because a hex escape takes in the hex digits that
// follow: joined to the text, the A of ALL would become part of it. Length 11 counts the closing
// zero.
const std::string ALL_OTHERS = std::string("\x0B") + "ALL OTHERS" + '\0';

// The DOS version as the main sequence's probe leaves it before the first
// line is parsed: the lookup reads what the probe found.
void Probed(kdos::Image& img) { img.call("ProbeDosVersion"); }

struct EnvCase {
    const char* what;
    kdos::Config cfg;
    std::string value;  // length byte and bytes
};

TEST(Config, FromTheEnvironment)
{
    const std::string eighty = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_0123456789ABCDEFGH";
    const EnvCase cases[] = {
        {"DOS 5", Dos(5, 0, {"CONFIG=NETWORK"}), Counted("")},
        {"DR-DOS", Dos(6, 0, {"CONFIG=NETWORK"}, 0x1072), Counted("")},
        {"third of five", Dos(6, 22, {"A=1", "PATH=C:\\DOS", "CONFIG=NETWORK", "CONFIG2=X", "COMSPEC=C:\\COMMAND.COM"}),
         Counted(std::string("NETWORK") + '\0')},
        {"DOS 7", Dos(7, 10, {"CONFIG=NETWORK"}), Counted(std::string("NETWORK") + '\0')},
        {"two of them", Dos(6, 22, {"CONFIG=FIRST", "CONFIG=SECOND"}), Counted(std::string("FIRST") + '\0')},
        {"lower case", Dos(6, 22, {"config=NETWORK", "Config=NETWORK"}), Counted("")},
        {"longer name", Dos(6, 22, {"CONFIGS=NETWORK", "CONFIG"}), Counted("")},
        {"empty", Dos(6, 22, {"CONFIG="}), Counted(std::string(1, '\0'))},
        {"70 characters", Dos(6, 22, {"CONFIG=" + eighty.substr(0, 70)}), Counted(eighty.substr(0, 70) + '\0')},
        {"80 characters", Dos(6, 22, {"CONFIG=" + eighty}), Counted(eighty.substr(0, 71))},
        {"none", Dos(6, 22, {"PATH=C:\\"}), Counted("")},
    };
    for (const EnvCase& c : cases) {
        SCOPED_TRACE(c.what);
        kdos::Image img(c.cfg, image_setup());
        ASSERT_EQ(img.read8("ConfigValue"), 0xFF);
        Probed(img);
        img.call("DiscoverConfigValue");
        EXPECT_EQ(Value(img), c.value);
        EXPECT_EQ(Bytes(img, "AllOthersName"), ALL_OTHERS);
        EXPECT_EQ(img.output(), "");
    }
}

TEST(Config, OnceARun)
{
    kdos::Image img(Dos(6, 22, {"CONFIG=NETWORK"}), image_setup());
    Probed(img);
    const Far cr = img.put_far("\r");
    img.call("ParseOptions", {cr.packed(), img.sym("MainTableSet")});
    EXPECT_EQ(Value(img), Counted(std::string("NETWORK") + '\0'));
    // Change the environment: a second lookup would see it.
    const uint16_t env = img.machine().read16(img.seg(), offsetof(::Psp, environment));
    img.machine().write(uint32_t(env) << 4, "CONFIG=CHANGED\0\0", 16);
    img.call("ParseOptions", {cr.packed(), img.sym("MainTableSet")});
    img.call("DiscoverConfigValue");
    EXPECT_EQ(Value(img), Counted(std::string("NETWORK") + '\0'));
    EXPECT_EQ(Bytes(img, "AllOthersName"), ALL_OTHERS);
}

// The lookup takes the version from the probe's result and asks DOS no
// second time: a version stored unlike DOS's own answer decides.
TEST(Config, VersionAsTheProbeFoundIt)
{
    struct {
        const char* what;
        kdos::Config cfg;
        uint16_t stored, drdos;  // DosVersion and DrDosVersion as the lookup finds them
        std::string value;
    } cases[] = {
        {"DOS 6.22, stored as 5.0", Dos(6, 22, {"CONFIG=NETWORK"}), 0x0005, 0, Counted("")},
        {"DOS 5.0, stored as 6.22", Dos(5, 0, {"CONFIG=NETWORK"}), 0x1606, 0, Counted(std::string("NETWORK") + '\0')},
        {"DOS 6.22, DR-DOS stored", Dos(6, 22, {"CONFIG=NETWORK"}), 0x1606, 0x1072, Counted("")},
        {"DR-DOS, none stored", Dos(6, 0, {"CONFIG=NETWORK"}, 0x1072), 0x0006, 0, Counted(std::string("NETWORK") + '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kdos::Image img(c.cfg, image_setup());
        Probed(img);
        img.write16("DosVersion", c.stored);
        img.write16("DrDosVersion", c.drdos);
        img.call("DiscoverConfigValue");
        EXPECT_EQ(Value(img), c.value);
        EXPECT_EQ(img.read16("DosVersion"), c.stored);
        EXPECT_EQ(img.read16("DrDosVersion"), c.drdos);
    }
}

// An environment block of our own making, named in the utility's PSP.
class Environment : public ::testing::Test {
protected:
    // The machine's first environment says WRONG, so a lookup that misses the block named in the
    // PSP shows up in the result.
    kdos::Image img{Dos(6, 22, {"CONFIG=WRONG"}), image_setup()};

    void SetUp() override { Probed(img); }

    // Sizes round up to 16-byte paragraphs: 17 bytes take 2. Bit 16 of the result reports failure
    // and the low word is the segment. The bytes are written as given, so the caller supplies the
    // closing zeros.
    uint16_t Block(const std::string& bytes)
    {
        const uint32_t got = img.machine().dos_alloc(uint16_t((bytes.size() + 15) / 16));
        EXPECT_EQ(got & 0x10000, 0u);
        img.machine().write(got << 4, bytes.data(), bytes.size());
        return uint16_t(got);
    }
};

TEST_F(Environment, MustEndWithin32767Bytes)
{
    // "CONFIG=NETWORK", then one long string up to the zero at `zero`,
    // then the byte after it.
    struct { uint16_t zero; char after; bool ends; } cases[] = {
        {0x7FFD, '\0', true},
        {0x7FFC, '\0', true},
        {0x7FFE, '\0', false},
        {0x7FFD, 'x', false},
        {0x7FFF, '\0', false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zero);
        std::string env = std::string("CONFIG=NETWORK") + '\0';
        env += std::string(c.zero - env.size(), 'x');
        env += '\0';
        env += c.after;
        env += std::string(16, 'x');
        img.machine().write16(img.seg(), offsetof(::Psp, environment), Block(env));
        img.write8("ConfigValue", 0xFF);
        img.call("DiscoverConfigValue");
        EXPECT_EQ(Value(img), c.ends ? Counted(std::string("NETWORK") + '\0') : Counted(""));
    }
}

TEST_F(Environment, EmptyOneHasNoValue)
{
    img.machine().write16(img.seg(), offsetof(::Psp, environment), Block(std::string("\0CONFIG=NETWORK\0\0", 17)));
    img.call("DiscoverConfigValue");
    EXPECT_EQ(Value(img), Counted(""));
}

// The code looked for, 11 bytes, preceded by the store that names the
// variable (StoreAx).
std::string Fill() { return kt::nasm("mov [bx], ax\nmov [bx+4], es\nmov [bx+8], ds\nmov [bx+0Ch], ds"); }
std::string StoreAx(uint16_t variable) { return kt::nasm("mov [" + std::to_string(variable) + "], ax"); }

TEST_F(Environment, SegmentZeroWithTheFillCodeAboveThePsp)
{
    const uint16_t env = Block(std::string("PATH=C:\\\0CONFIG=FOUND\0\0", 23));
    img.machine().write16(img.seg(), offsetof(::Psp, environment), 0);
    const uint16_t image = uint16_t(img.seg() + 0x10);
    // A variable holding the segment, then copies of the code with one of
    // the six bytes looked at changed, then the code itself.
    const Far var = img.put_far(std::string(2, '\0'));
    img.machine().write16(var.seg, var.off, env);
    const uint16_t x = uint16_t(var.linear() - (uint32_t(image) << 4));
    std::string code;
    ASSERT_EQ(Fill().size(), 11u);
    for (int wrong : {2, 4, 5, 7, 8, 10}) {
        std::string decoy = Fill();
        decoy[wrong] ^= 0x01;
        code += StoreAx(0) + decoy;
    }
    code += StoreAx(x) + Fill();
    img.put_far(code);

    EXPECT_EQ(img.call("FindEnvironmentInMemory") & 0xFFFF, env);
    img.call("DiscoverConfigValue");
    EXPECT_EQ(Value(img), Counted(std::string("FOUND") + '\0'));
}

TEST_F(Environment, SegmentZeroWithoutTheFillCode)
{
    img.machine().write16(img.seg(), offsetof(::Psp, environment), 0);
    std::string decoy = Fill();
    decoy[10] = 0x0E;
    img.put_far(StoreAx(0) + decoy);
    EXPECT_EQ(img.call("FindEnvironmentInMemory") & 0xFFFF, 0u);
    img.call("DiscoverConfigValue");
    EXPECT_EQ(Value(img), Counted(""));
}

TEST(Config, OwnImageHoldsNoFillCode)
{
    // The search starts at our own image, which must not match itself.
    const std::string file = kt::read_file(KESTRANE_COM);
    // Unsigned bytes are needed here: where plain char is signed, a byte such as 89h would be
    // negative and never equal 0x89.
    const std::vector<uint8_t> f(file.begin(), file.end());
    ASSERT_GT(f.size(), 1000u);
    // The compared bytes are the opcodes at 0, 2, 5 and 8 and the displacements at 4, 7 and 10.
    // The others select registers and are left open. The sum in the condition avoids an unsigned
    // wrap that i <= size - 11 would risk.
    for (size_t i = 0; i + 11 <= f.size(); ++i) {
        const bool match = f[i] == 0x89 && f[i + 2] == 0x8C && f[i + 4] == 0x04 && f[i + 5] == 0x8C &&
                           f[i + 7] == 0x08 && f[i + 8] == 0x8C && f[i + 10] == 0x0C;
        EXPECT_FALSE(match) << "at file offset " << i;
    }
}

}  // namespace
