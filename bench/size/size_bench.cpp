// The size of KESTRANE.COM against the original design (2D6h paragraphs of
// image, 316h kept), its parts per subsystem, and the instructions that a
// few typical runs execute from KESTRANE's entry to the child's first
// instruction.
//
//   size_bench [KESTRANE.ELF KESTRANE.COM [KESTRANE.MAP]]
//
// The instructions are counted by the machine: a repeated string
// instruction counts once per iteration and once more for the last test of
// CX, and an interrupt into the DOS model counts its ROM instructions.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "elf.h"
#include "machine.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned DESIGN_IMAGE = 0x2D6, DESIGN_KEPT = 0x316;

void Write(const fs::path& p, const std::string& s)
{
    std::ofstream(p, std::ios::binary) << s;
}

// Bytes per subsystem (the folder under src/) and section kind, from the
// linker map's input-section lines.
std::map<std::string, std::map<std::string, unsigned>> Subsystems(const std::string& mapPath)
{
    std::map<std::string, std::map<std::string, unsigned>> out;
    std::ifstream in(mapPath);
    const std::regex one(R"(^ \.(text|rodata|data|bss)\S*\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S+))");
    const std::regex head(R"(^ \.(text|rodata|data|bss)\S*$)");
    const std::regex cont(R"(^\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S+))");
    const std::regex folder(R"(\.dir/([a-z]+)/)");
    std::string line, pending;
    auto add = [&](const std::string& kind, const std::string& size, const std::string& object) {
        std::smatch f;
        if (std::regex_search(object, f, folder))
            out[f[1]][kind] += unsigned(std::stoul(size, nullptr, 16));
    };
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, one)) {
            add(m[1], m[2], m[3]);
            pending.clear();
        } else if (std::regex_search(line, m, head)) {
            pending = m[1];
        } else {
            if (!pending.empty() && std::regex_search(line, m, cont))
                add(pending, m[1], m[2]);
            pending.clear();
        }
    }
    return out;
}

struct Scenario {
    const char* name;
    const char* args;
    const char* config;  // CONFIG value, or 0
};

// An option file of 100 lines: comments, ten sections (one of them the
// CONFIG value's, one ALL OTHERS), flag options by keyword and letter.
std::string OptionFile()
{
    static const char* const lines[] = {"NOPAUSE", "ENVLOW", "ENVLOW-", "/F", "FCBDRIVE-", "ZEROENV-", "/N+"};
    static const char* const sections[] = {"MENU1", "MENU2", "NET", "MENU4", "ALL OTHERS",
                                           "MENU6", "MENU7", "MENU8", "MENU9", "MENU10"};
    std::string s;
    int n = 0;
    for (const char* section : sections) {
        s += std::string("[") + section + "]\r\n";
        s += "; options of this menu choice\r\n";
        for (int i = 0; i < 8; ++i)
            s += std::string(lines[(n + i) % 7]) + "\r\n";
        ++n;
    }
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string elf = argc > 2 ? argv[1] : KESTRANE_ELF;
    const std::string com = argc > 2 ? argv[2] : KESTRANE_COM;
    const std::string map = argc > 3 ? argv[3] : argc > 2 ? "" : KESTRANE_MAP;

    kdos::ElfSymbols syms(elf);
    const unsigned image = syms.value("__image_paras"), kept = syms.value("__kept_paras");
    std::printf("%-28s %8s %6s %8s %6s\n", "KESTRANE.COM", "bytes", "paras", "design", "over");
    std::printf("%-28s %8u %5Xh %7Xh %5d%%\n", "image (PSP, code, data)", image * 16, image, DESIGN_IMAGE,
                int((image * 100 + DESIGN_IMAGE / 2) / DESIGN_IMAGE) - 100);
    std::printf("%-28s %8u %5Xh %7Xh %5d%%\n", "kept (image and stack)", kept * 16, kept, DESIGN_KEPT,
                int((kept * 100 + DESIGN_KEPT / 2) / DESIGN_KEPT) - 100);
    std::printf("%-28s %8ju\n", "file", (uintmax_t)fs::file_size(com));

    if (!map.empty() && fs::exists(map)) {
        std::printf("\n%-12s %8s %8s %8s %8s %8s\n", "subsystem", "code", "rodata", "data", "bss", "total");
        unsigned sum[5] = {};
        for (auto& [name, kinds] : Subsystems(map)) {
            const unsigned v[4] = {kinds["text"], kinds["rodata"], kinds["data"], kinds["bss"]};
            std::printf("%-12s %8u %8u %8u %8u %8u\n", name.c_str(), v[0], v[1], v[2], v[3], v[0] + v[1] + v[2] + v[3]);
            for (int i = 0; i < 4; ++i)
                sum[i] += v[i], sum[4] += v[i];
        }
        std::printf("%-12s %8u %8u %8u %8u %8u\n", "all", sum[0], sum[1], sum[2], sum[3], sum[4]);
    }

    char tmpl[] = "/tmp/kestrane-size-bench.XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    fs::copy_file(com, dir / "KESTRANE.COM");
    const std::string child = "\xB8\x00\x4C\xCD\x21";  // mov ax,4C00h / int 21h
    Write(dir / "GO.COM", child);
    fs::create_directories(dir / "UTIL" / "BIN");
    Write(dir / "UTIL" / "BIN" / "FAR.COM", child);
    Write(dir / "OPTIONS.TXT", OptionFile());

    const Scenario runs[] = {
        {"no options", "GO", 0},
        {"/R, PATH search", "/R FAR", 0},
        {"option file, 100 lines", "/@OPTIONS.TXT GO", "NET"},
    };
    std::printf("\n%-28s %14s\n", "run (entry to child start)", "instructions");
    int failed = 0;
    for (const Scenario& s : runs) {
        kdos::Config cfg;
        cfg.guard_writes = false;  // the tests watch the writes; this may measure another build
        cfg.drives['C'] = dir.string();
        cfg.env.push_back("PATH=C:\\DOS;C:\\WINDOWS;C:\\UTIL\\BIN");
        if (s.config)
            cfg.env.push_back(std::string("CONFIG=") + s.config);
        kdos::Machine m(cfg);
        bool ok = false;
        try {
            ok = m.start("C:\\KESTRANE.COM", s.args);
            m.count_instructions(true);
            m.reset_instructions();
            ok = ok && m.run_to_loaded_child();
        } catch (const kdos::MachineError& e) {
            std::printf("%s: %s\n%s\n", s.name, e.what(), m.transcript().c_str());
        }
        if (ok) {
            std::printf("%-28s %14ju\n", s.name, (uintmax_t)m.instructions());
        } else {
            std::printf("%-28s %14s\n%s", s.name, "no child", m.transcript().c_str());
            ++failed;
        }
    }
    fs::remove_all(dir);
    return failed ? 1 : 0;
}
