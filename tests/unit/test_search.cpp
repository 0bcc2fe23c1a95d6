// FindInMemory in the image: candidates, the compare, the callback and the
// form of the pointers it hands out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

using kdos::Far;

namespace {

constexpr uint16_t RANGE_PARAS = 0x2100;

class Search : public ::testing::Test {
protected:
    kdos::Image img{kdos::Config(), kt::image_setup()};
    uint16_t base = 0;        // 2100h paragraphs of zeros for the ranges
    uint16_t logPointer = 0;  // the check's data: next log slot, target
    uint16_t target = 0;
    uint16_t log = 0;
    uint16_t check = 0;       // the check routine, near

    void SetUp() override
    {
        // A check routine in guest memory: it logs every address it is
        // given and accepts the one equal to `target`.
        log = img.put(std::string(4 * 64, '\0'));
        logPointer = img.put(std::string(8, '\0'));
        target = uint16_t(logPointer + 4);
        img.machine().write16(img.seg(), logPointer, log);
        check = img.put(kt::nasm("LOG_POINTER equ " + std::to_string(logPointer) + "\nTARGET equ " +
                                 std::to_string(target) + R"(
        push bx
        mov bx, [LOG_POINTER]
        mov [bx], eax
        add word [LOG_POINTER], 4
        cmp eax, [TARGET]
        pop bx
        sete al
        movzx eax, al
        o32 ret)"));

        uint32_t got = img.machine().dos_alloc(RANGE_PARAS);
        ASSERT_EQ(got & 0x10000, 0u) << "no memory for the search range";
        base = uint16_t(got);
        std::vector<uint8_t> zeros(RANGE_PARAS * 16u, 0);
        img.machine().write(uint32_t(base) << 4, zeros.data(), zeros.size());
    }

    void Poke(uint32_t linear, const std::string& bytes)
    {
        img.machine().write(linear, bytes.data(), bytes.size());
    }
    uint32_t At(uint16_t paras, uint32_t offset) const { return ((uint32_t(base) + paras) << 4) + offset; }

    // FindInMemory over base+from .. base+to; `accept` is the address the
    // check accepts.  Returns the result; `calls` gets what check was given.
    Far Find(uint16_t from, uint16_t to, const std::string& pattern, uint16_t adjustment, Far accept,
             std::vector<Far>* calls = nullptr)
    {
        const Far p = img.put_far(pattern);
        img.machine().write32(img.seg(), target, accept.packed());
        img.machine().write16(img.seg(), logPointer, log);
        const uint32_t r = img.call("FindInMemory", {uint32_t(base + from), uint32_t(base + to), p.packed(),
                                                     uint32_t(pattern.size()), check, adjustment});
        if (calls) {
            calls->clear();
            const uint16_t end = img.machine().read16(img.seg(), logPointer);
            for (uint16_t at = log; at < end; at += 4)
                calls->push_back(Far::unpack(img.machine().read32(img.seg(), at)));
        }
        return Far::unpack(r);
    }
};

// Where a one-byte candidate is reported, by its offset in a 64 KB window
// and the adjustment: segment relative to the window, offset.
struct FormCase {
    uint32_t offset;
    uint16_t adjustment;
    int segDelta;
    uint16_t resultOff;
};

TEST_F(Search, ReportsEachCandidateInTheFormTheAdjustmentAsks)
{
    const FormCase cases[] = {
        {0x0000, 0x10, -1, 0x0010},      {0x000E, 0x10, -1, 0x001E},   {0x000F, 0x10, 0, 0x000F},
        {0x0000, 0x80, -8, 0x0080},      {0x8000, 0x80, 0, 0x8000},    {0xFFEF, 0x10, 0, 0xFFEF},
        {0xFFF0, 0x10, 1, 0xFFE0},       {0xFFFF, 0x80, 0xFF8, 0x007F}, {0xFF80, 0x80, 8, 0xFF00},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + " adjustment " + std::to_string(c.adjustment));
        Poke(At(0, c.offset), "\x89");
        const Far expect{uint16_t(base + c.segDelta), c.resultOff};
        const Far afterIt{expect.seg, uint16_t(expect.off + 1)};
        std::vector<Far> calls;
        const Far r = Find(0, 0x1000, "\x89", c.adjustment, afterIt, &calls);
        EXPECT_EQ(r.seg, expect.seg);
        EXPECT_EQ(r.off, expect.off);
        EXPECT_EQ(r.linear(), At(0, c.offset));
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].packed(), afterIt.packed());
        Poke(At(0, c.offset), std::string(1, '\0'));
    }
}

TEST_F(Search, OneBytePatternLeavesEveryDecisionToTheCheck)
{
    // Three candidates in one paragraph and one further on: each is handed
    // to the check once, in address order, until it accepts.
    for (uint32_t off : {0x120u, 0x121u, 0x12Fu, 0x4000u, 0x5000u})
        Poke(At(0, off), "\x89");
    std::vector<Far> calls;
    const Far r = Find(0, 0x1000, "\x89", 0x10, Far{base, 0x4001}, &calls);
    EXPECT_EQ(r.packed(), (Far{base, 0x4000}).packed());
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].linear(), At(0, 0x121));
    EXPECT_EQ(calls[1].linear(), At(0, 0x122));
    EXPECT_EQ(calls[2].linear(), At(0, 0x130));
    EXPECT_EQ(calls[3].linear(), At(0, 0x4001));
}

TEST_F(Search, PatternCutByTheEndOfTheRangeIsNoMatch)
{
    // "ABC" with its A and B in the last two bytes of the range; the C
    // lies just past its end.
    Poke(At(0, 0x1E), "ABC");
    Poke(At(0, 0x05), "AB?");
    struct { uint16_t endParas; bool found; } cases[] = {{2, false}, {3, true}};
    for (const auto& c : cases) {
        std::vector<Far> calls;
        const Far r = Find(0, c.endParas, "ABC", 0x10, Far{base, 0x21}, &calls);
        EXPECT_EQ(r.packed(), c.found ? (Far{base, 0x1E}).packed() : 0u) << "end " << c.endParas;
        EXPECT_EQ(calls.size(), c.found ? 1u : 0u) << "the compare rejects AB?; the end rejects ABC";
    }
}

TEST_F(Search, MatchAtTheVeryStartOfTheRange)
{
    Poke(At(0x10, 0), "KEY");
    for (uint16_t adjustment : {0x10, 0x80}) {
        const uint16_t back = adjustment / 16;
        std::vector<Far> calls;
        const Far afterIt{uint16_t(base + 0x10 - back), uint16_t(adjustment + 3)};
        const Far r = Find(0x10, 0x20, "KEY", adjustment, afterIt, &calls);
        EXPECT_EQ(r.seg, base + 0x10 - back);
        EXPECT_EQ(r.off, adjustment);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].packed(), afterIt.packed());
    }
}

TEST_F(Search, MatchAcrossTheBoundaryOfTwoWindows)
{
    // 2000h paragraphs: two full windows, the second at base+1000h.
    Poke(At(0, 0xFFFF), "XYZ");
    std::vector<Far> calls;
    const Far afterIt{uint16_t(base + 0xFFF), 0x12};
    Far r = Find(0, 0x2000, "XYZ", 0x10, afterIt, &calls);
    EXPECT_EQ(r.packed(), (Far{uint16_t(base + 0xFFF), 0x0F}).packed());
    EXPECT_EQ(r.linear(), At(0, 0xFFFF));
    ASSERT_EQ(calls.size(), 1u);

    // 1800h paragraphs: a first window of 32 KB, then a full one; the
    // pattern straddles the first boundary.
    Poke(At(0, 0xFFFF), "\0\0\0");
    Poke(At(0, 0x7FFF), "XYZ");
    r = Find(0, 0x1800, "XYZ", 0x10, Far{base, 0x8002}, &calls);
    EXPECT_EQ(r.packed(), (Far{base, 0x7FFF}).packed());
}

TEST_F(Search, MatchAfterAShortFirstWindowIsFormedFromItsOwnWindow)
{
    // 1800h paragraphs: the first window is 32 KB, the second starts at
    // base+800h, and a match in it is given in that segment.
    Poke(At(0x800, 0x0234), "MZ!");
    std::vector<Far> calls;
    const Far afterIt{uint16_t(base + 0x800), 0x0237};
    const Far r = Find(0, 0x1800, "MZ!", 0x10, afterIt, &calls);
    EXPECT_EQ(r.packed(), (Far{uint16_t(base + 0x800), 0x0234}).packed());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].packed(), afterIt.packed());
}

TEST_F(Search, FindsInTheSecond64KAfterRejectionsInTheFirst)
{
    const uint32_t rejected[] = {0x0003, 0x0008, 0x7777, 0xFFF8, 0xFFFE};
    for (uint32_t off : rejected)
        Poke(At(0, off), "MZ!");
    Poke(At(0, 0x300), "MZ?");                 // first byte only: no call
    Poke(At(0x1000, 0x0234), "MZ!");
    Poke(At(0x1000, 0x0800), "MZ!");
    std::vector<Far> calls;
    const Far r = Find(0, 0x2000, "MZ!", 0x10, Far{uint16_t(base + 0x1000), 0x0237}, &calls);
    EXPECT_EQ(r.packed(), (Far{uint16_t(base + 0x1000), 0x0234}).packed());
    ASSERT_EQ(calls.size(), 6u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(calls[i].linear(), At(0, rejected[i] + 3)) << i;
}

TEST_F(Search, NothingAcceptedOrAnEmptyRangeGivesZero)
{
    Poke(At(0, 0x40), "\x89");
    std::vector<Far> calls;
    EXPECT_EQ(Find(0, 0x2000, "\x89", 0x10, Far{0, 0}, &calls).packed(), 0u);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(Find(0, 0, "\x89", 0x10, Far{base, 0x41}, &calls).packed(), 0u);
    EXPECT_TRUE(calls.empty());
}

}  // namespace
