// The in-image call harness, against TESTIMG.COM: a small real-mode C++
// program built the way KESTRANE.COM is (regparm 3, 32-bit operands).
#include <gtest/gtest.h>

#include "image.h"
#include "support.h"

namespace {

using kdos::Image;
using kdos::MachineError;

kdos::ImageSetup setup() {
    kdos::ImageSetup s;
    s.com = TESTIMAGE_COM;
    s.elf = TESTIMAGE_ELF;
    s.dos_program = "C:\\TESTIMG.COM";
    return s;
}

kdos::Config small_budget() {
    kdos::Config cfg;
    cfg.block_budget = 200000;
    return cfg;
}

std::string error_of(Image& img, const char* routine) {
    try {
        img.call(routine);
    } catch (const MachineError& e) {
        return e.what();
    }
    return "no error";
}

TEST(ImageHarness, StopsAtStartUpWithTheEntryCodeDone) {
    Image img(kdos::Config(), setup());
    kdos::Machine& m = img.machine();
    const kdos::Regs r = m.regs();
    EXPECT_EQ(r.cs, img.seg());
    EXPECT_EQ(r.eip, img.sym("StartUp"));
    EXPECT_EQ(img.read32("Counter"), 0u);          // BSS zeroed
    EXPECT_EQ(img.read32("Seed"), 0x12345678u);   // data loaded
    // ESP = kept size * 16, less the return address of calll StartUp; the
    // block is cut to the kept size.
    const uint16_t kept = uint16_t((r.esp + 4) / 16);
    EXPECT_EQ((r.esp + 4) % 16, 0u);
    EXPECT_EQ(m.read16(uint16_t(img.seg() - 1), 3), kept);
    EXPECT_EQ(m.read16(img.seg(), uint16_t(r.esp)), img.sym("HarnessStop"));
    EXPECT_EQ(m.current_psp(), img.seg());
}

TEST(ImageHarness, ArgumentsGoInRegistersThenOnTheStack) {
    Image img(kdos::Config(), setup());
    EXPECT_EQ(img.call("Add6", {1, 10, 100, 1000, 10000, 100000}), 1u + 20 + 300 + 4000 + 50000 + 600000);
    EXPECT_EQ(img.call("Add6", {0, 0, 0, 0, 0, 0x10000000}), 0x60000000u);
    // Registers are back to the compiled code's rules after the call.
    EXPECT_EQ(img.regs_after().cs, img.seg());
    EXPECT_EQ(img.regs_after().esp >> 16, 0u);
}

TEST(ImageHarness, StaticsPersistAndCanBeWritten) {
    Image img(kdos::Config(), setup());
    EXPECT_EQ(img.call("Bump", {5}), 5u);
    EXPECT_EQ(img.call("Bump", {6}), 11u);
    img.write32("Counter", 100);
    EXPECT_EQ(img.call("Bump", {1}), 101u);
    EXPECT_EQ(img.read32("Counter"), 101u);
}

TEST(ImageHarness, ConsoleOutputOfEachCallAndDataPlacedByTheTest) {
    Image img(kdos::Config(), setup());
    img.call("Print", {img.sym("Message")});
    EXPECT_EQ(img.output(), "hello");
    const uint16_t text = img.put("from the test$");
    img.call("Print", {text});
    EXPECT_EQ(img.output(), "from the test");
    const kdos::Far f = img.put_far(std::string("\x5A\xA5", 2));
    // The far pointer and the near offset name the same bytes, apart from
    // the earlier text.
    EXPECT_EQ(img.machine().read8(img.seg(), img.near(f)), 0x5A);
    EXPECT_GE(img.near(f), text + 14);
    EXPECT_EQ(img.call("FarPeek", {f.packed()}), 0x5Au);
    EXPECT_EQ(img.call("FarPeek", {f.packed() + 1}), 0xA5u);
    EXPECT_EQ(img.call("OwnPsp"), img.seg());
    EXPECT_EQ(img.machine().transcript(), "hellofrom the test");
}

TEST(ImageHarness, FailuresNameTheRoutine) {
    Image img(small_budget(), setup());
    const std::string spin = error_of(img, "Spin");
    EXPECT_NE(spin.find("call to Spin"), std::string::npos) << spin;
    EXPECT_NE(spin.find("budget"), std::string::npos) << spin;
    EXPECT_NE(spin.find(" in Spin"), std::string::npos) << spin;
    Image img2(small_budget(), setup());
    const std::string fault = error_of(img2, "Fault");
    EXPECT_NE(fault.find("Invalid instruction"), std::string::npos) << fault;
    EXPECT_NE(fault.find(" in Fault"), std::string::npos) << fault;
    Image img3(small_budget(), setup());
    const std::string quit = error_of(img3, "Quit");
    EXPECT_NE(quit.find("process ended"), std::string::npos) << quit;
    EXPECT_THROW(img3.sym("NoSuchRoutine"), std::out_of_range);
}

TEST(ImageHarness, RoutinesThatEndTheProcess) {
    Image img(kdos::Config(), setup());
    EXPECT_EQ(img.call_to_exit("Quit", {0x33}).exit_code, 0x33);
    Image img2(kdos::Config(), setup());
    EXPECT_EQ(img2.call_to_exit("StartUp").exit_code, 0x21);  // BSS and data were as loaded
}

}  // namespace
