// Instructions that FindInMemory executes over 2000h paragraphs with no
// accepted match, against a bare REPNE SCASB over the same 128 KB.  Every
// iteration of a repeated string instruction counts as one instruction.
//
// The image is loaded into a bare CPU (no DOS: the search makes no DOS
// call), the routine called with the image's own convention, and the
// instructions counted with a code hook.
#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "elf.h"

namespace {

constexpr uint16_t PSP = 0x1000;
constexpr uint16_t RANGE = 0x3000;       // 2000h paragraphs from here
constexpr uint16_t RANGE_PARAS = 0x2000;
constexpr uint16_t BARE = 0x0800;        // the bare scan's code

uint64_t counted = 0;

void Count(uc_engine*, uint64_t, uint32_t, void*) { ++counted; }

void Check(uc_err e, const char* what)
{
    if (e != UC_ERR_OK) {
        std::fprintf(stderr, "%s: %s\n", what, uc_strerror(e));
        std::exit(1);
    }
}

void SetSegments(uc_engine* uc, uint16_t seg)
{
    for (int r : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS}) {
        uint32_t v = seg;
        uc_reg_write(uc, r, &v);
    }
}

// Runs from seg:ip to the linear address `until`; returns instructions.
uint64_t Run(uc_engine* uc, uint16_t seg, uint16_t ip, uint32_t until)
{
    uint32_t eip = ip;
    uc_reg_write(uc, UC_X86_REG_EIP, &eip);
    counted = 0;
    Check(uc_emu_start(uc, (uint32_t(seg) << 4) + ip, until, 0, 0), "run");
    return counted;
}

}  // namespace

int main()
{
    kdos::ElfSymbols syms(KESTRANE_ELF);
    std::ifstream in(KESTRANE_COM, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 0x40) {
        std::fprintf(stderr, "cannot read %s\n", KESTRANE_COM);
        return 1;
    }

    uc_engine* uc = nullptr;
    Check(uc_open(UC_ARCH_X86, UC_MODE_16, &uc), "open");
    Check(uc_mem_map(uc, 0, 0x110000, UC_PROT_ALL), "map");
    // The file's 32-byte header sits just below offset 100h of the PSP.
    Check(uc_mem_write(uc, (uint32_t(PSP) << 4) + 0xE0, file.data(), file.size()), "load");
    uc_hook hook;
    Check(uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Count), nullptr, 1, 0), "hook");

    // 128 KB without the pattern's first byte, then the same with a
    // candidate every KB that the check rejects.
    std::vector<uint8_t> range(uint32_t(RANGE_PARAS) << 4);
    for (size_t i = 0; i < range.size(); ++i)
        range[i] = uint8_t((i * 7 + (i >> 8)) % 0x88);  // 00h..87h only
    const uint8_t pattern = 0x89;
    const uint16_t patternAt = 0x0080;                 // in the PSP
    Check(uc_mem_write(uc, (uint32_t(PSP) << 4) + patternAt, &pattern, 1), "pattern");

    const uint16_t find = uint16_t(syms.value("FindInMemory"));
    const uint16_t stop = uint16_t(syms.value("HarnessStop"));
    const uint16_t check = uint16_t(syms.value("_ZL15IsExecBlockFillj"));
    const uint16_t stackTop = uint16_t(syms.value("__stack_top"));

    auto search = [&]() -> uint64_t {
        SetSegments(uc, PSP);
        uint32_t sp = stackTop - 4u;
        const uint32_t slots[] = {stop, 1, check, 0x10};  // return address, then args 4-6
        sp -= sizeof slots;
        Check(uc_mem_write(uc, (uint32_t(PSP) << 4) + sp, slots, sizeof slots), "stack");
        const uint32_t eax = RANGE, edx = RANGE + RANGE_PARAS, ecx = (uint32_t(PSP) << 16) | patternAt;
        uc_reg_write(uc, UC_X86_REG_ESP, &sp);
        uc_reg_write(uc, UC_X86_REG_EAX, &eax);
        uc_reg_write(uc, UC_X86_REG_EDX, &edx);
        uc_reg_write(uc, UC_X86_REG_ECX, &ecx);
        const uint64_t n = Run(uc, PSP, find, (uint32_t(PSP) << 4) + stop);
        uint32_t result = 1;
        uc_reg_read(uc, UC_X86_REG_EAX, &result);
        if (result) {
            std::fprintf(stderr, "FindInMemory accepted a match at %08X\n", result);
            std::exit(1);
        }
        return n;
    };

    // The bare scan: four REPNE SCASB of 8000h bytes, ES moved on by 800h.
    std::vector<uint8_t> bare = {0xB8, uint8_t(RANGE), uint8_t(RANGE >> 8), 0x8E, 0xC0, 0xB0, 0x89};
    for (int i = 0; i < 4; ++i) {
        const uint8_t scan[] = {0x31, 0xFF, 0xB9, 0x00, 0x80, 0xF2, 0xAE,     // xor di,di; mov cx,8000h; repne scasb
                                0x8C, 0xC2, 0x81, 0xC2, 0x00, 0x08, 0x8E, 0xC2};  // es += 800h
        bare.insert(bare.end(), scan, scan + sizeof scan);
    }
    bare.push_back(0xF4);
    Check(uc_mem_write(uc, uint32_t(BARE) << 4, bare.data(), bare.size()), "bare code");
    auto scan = [&]() -> uint64_t {
        SetSegments(uc, BARE);
        return Run(uc, BARE, 0, (uint32_t(BARE) << 4) + uint32_t(bare.size() - 1));
    };

    Check(uc_mem_write(uc, uint32_t(RANGE) << 4, range.data(), range.size()), "range");
    const uint64_t bareCount = scan();
    const uint64_t plain = search();
    for (size_t i = 0x155; i < range.size(); i += 0x400)
        range[i] = pattern;
    Check(uc_mem_write(uc, uint32_t(RANGE) << 4, range.data(), range.size()), "range");
    const uint64_t withCandidates = search();

    std::printf("bare REPNE SCASB over 128 KB:          %9llu instructions\n", (unsigned long long)bareCount);
    std::printf("FindInMemory, no candidate:            %9llu instructions, ratio %.4f\n",
                (unsigned long long)plain, double(plain) / double(bareCount));
    std::printf("FindInMemory, 128 rejected candidates: %9llu instructions, ratio %.4f\n",
                (unsigned long long)withCandidates, double(withCandidates) / double(bareCount));
    uc_close(uc);
    return 0;
}
