// kdos_bench: the machine's speed, for the notes (not a test).
//   kdos_bench PROGRAM_DIR [KESTRANE.COM]
// 1. Instructions per second: a .COM whose loop runs a known number of
//    instructions (3 per pass: dec, jnz and a nop... counted exactly).
// 2. The time of one whole run of REPORT.COM from PROGRAM_DIR, boot of the
//    machine included.
// 3. With KESTRANE.COM: the instructions from its entry to the first
//    instruction of HELLO.COM in "KESTRANE /R HELLO".
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "machine.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: kdos_bench PROGRAM_DIR [KESTRANE.COM]\n");
        return 2;
    }
    const std::string progs = argv[1];
    char tmpl[] = "/tmp/kdos-bench-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    // mov cx, 0 ; outer: mov dx, 1000 ; inner: inc ax ; dec dx ; jnz inner ; loop outer ; mov ax,4C00h ; int 21h
    const uint8_t loop[] = {0xB9, 0x00, 0x00, 0xBA, 0xE8, 0x03, 0x40, 0x4A, 0x75, 0xFC, 0xE2, 0xF7,
                            0xB8, 0x00, 0x4C, 0xCD, 0x21};
    std::ofstream(dir + "/LOOP.COM", std::ios::binary).write(reinterpret_cast<const char*>(loop), sizeof loop);
    const double instructions = 65536.0 * (1 + 1000 * 3 + 1);
    kdos::Config cfg;
    cfg.drives['C'] = dir;
    cfg.block_budget = 0;  // no budget for the benchmark
    {
        kdos::Machine m(cfg);
        const auto t = std::chrono::steady_clock::now();
        m.run("C:\\LOOP.COM");
        const double s = seconds_since(t);
        std::printf("loop: %.0f instructions in %.3f s: %.1f million instructions per second (%llu blocks)\n",
                    instructions, s, instructions / s / 1e6, (unsigned long long)m.blocks_executed());
    }
    cfg.drives['C'] = progs;
    const int runs = 20;
    const auto t = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) {
        kdos::Machine m(cfg);
        m.run("C:\\REPORT.COM", "A:FOO B:BAR /E01");
    }
    std::printf("REPORT.COM: %.2f ms per whole run (machine boot, EXEC, report, exit)\n",
                seconds_since(t) * 1000 / runs);
    if (argc == 3) {
        const std::string k = argv[2];
        std::system(("cp '" + k + "' '" + dir + "/KESTRANE.COM' && cp '" + progs + "/HELLO.COM' '" + dir + "'").c_str());
        cfg.drives['C'] = dir;
        kdos::Machine m(cfg);
        if (m.start("C:\\KESTRANE.COM", "/R HELLO")) {
            m.count_instructions(true);
            m.reset_instructions();
            if (m.run_to_loaded_child())
                std::printf("KESTRANE /R HELLO: %llu instructions from KESTRANE's entry to HELLO's first\n",
                            (unsigned long long)m.instructions());
            else
                std::printf("KESTRANE /R HELLO: the child was not started\n");
        }
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
