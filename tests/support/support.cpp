#include "support.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace kt {

namespace {

struct Cleanup {
    std::vector<std::string> dirs;
    ~Cleanup() {
        for (const auto& d : dirs) {
            std::error_code ec;
            fs::remove_all(d, ec);
        }
    }
} cleanup;

}  // namespace

std::string temp_dir() {
    std::string tmpl = (fs::temp_directory_path() / "kdos-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    cleanup.dirs.push_back(tmpl);
    return tmpl;
}

void write_file(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out << data;
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void copy_program(const std::string& dir, const std::string& name, const std::string& as) {
    fs::copy_file(std::string(KDOS_PROGRAM_DIR) + "/" + name, dir + "/" + (as.empty() ? name : as),
                  fs::copy_options::overwrite_existing);
}

void copy_kestrane(const std::string& dir) {
    fs::copy_file(KESTRANE_COM, dir + "/KESTRANE.COM", fs::copy_options::overwrite_existing);
}

void assemble(const std::string& dir, const std::string& name, const std::string& source) {
    const std::string src = dir + "/" + name + ".asm";
    write_file(src, source);
    const std::string cmd = std::string(NASM) + " -f bin -o '" + dir + "/" + name + "' '" + src + "' 2>'" + src + ".err'";
    if (std::system(cmd.c_str()) != 0)
        throw std::runtime_error("nasm failed for " + name + ":\n" + read_file(src + ".err"));
}

std::string nasm(const std::string& source) {
    // Each source is assembled once per test program.
    static std::map<std::string, std::string> done;
    const auto known = done.find(source);
    if (known != done.end())
        return known->second;
    static const std::string dir = temp_dir();
    const std::string name = "CODE" + std::to_string(done.size());
    assemble(dir, name, "bits 16\n" + source + "\n");
    return done[source] = read_file(dir + "/" + name);
}

std::string exit_program(uint8_t code) {
    return nasm("mov ax, 4C00h + " + std::to_string(code) + "\nint 21h");
}

ExeHeader exe_header(uint32_t imageBytes, uint16_t minExtra, uint16_t maxExtra) {
    ExeHeader h{};
    h.start.signature = EXE_SIGNATURE;
    h.start.lastPageBytes = uint16_t(imageBytes % 512);
    h.start.pages = uint16_t((imageBytes + 511) / 512);
    h.headerParagraphs = 2;
    h.minExtra = minExtra;
    h.maxExtra = maxExtra;
    h.initialSp = 0x100;
    h.relocationTable = sizeof(ExeHeader);
    return h;
}

std::string bytes_of(const ExeHeader& h) {
    std::string b(0x20, '\0');
    std::memcpy(b.data(), &h, sizeof h);
    return b;
}

ExeHeader exe_header_of(const std::string& file) {
    ExeHeader h{};
    std::memcpy(&h, file.data(), std::min(file.size(), sizeof h));
    return h;
}

void set_exe_header(std::string& file, const ExeHeader& h) {
    if (file.size() < sizeof h)
        file.resize(sizeof h, '\0');
    std::memcpy(file.data(), &h, sizeof h);
}

std::string memkid_exe(uint16_t minimum, uint16_t maximum) {
    std::string f = read_file(std::string(KDOS_PROGRAM_DIR) + "/MEMKID.EXE");
    ExeHeader h = exe_header_of(f);
    h.minExtra = minimum;
    h.maxExtra = maximum;
    set_exe_header(f, h);
    return f;
}

kdos::ImageSetup image_setup() {
    kdos::ImageSetup s;
    s.com = KESTRANE_COM;
    s.elf = KESTRANE_ELF;
    return s;
}

uint32_t kestrane_symbol(const std::string& name) {
    static const kdos::ElfSymbols symbols(KESTRANE_ELF);
    return uint32_t(symbols.value(name));
}

uint16_t kept_paragraphs() { return uint16_t(kestrane_symbol("__kept_paras")); }

void prepare_load(kdos::Image& img, const std::string& name, uint8_t flags) {
    img.write16("FirstMcb", img.machine().first_mcb());
    // The parser's result: the name, its zero, the tail's length, the tail's CR, FFh.
    img.write_bytes("TokenBuffer", name + std::string("\0\0\r\xFF", 4));
    img.write16("SpecLength", uint16_t(name.size()));
    img.write8("OptionFlags", flags);
    img.call("BuildProgramSpec");
}

kdos::Config config_for(const std::string& dir) {
    kdos::Config cfg;
    cfg.drives['C'] = dir;
    return cfg;
}

std::string Probe::bytes(uint16_t off, size_t n) const {
    const std::vector<uint8_t> v = m->read((uint32_t(psp) << 4) + 0x400 + off, n);
    return std::string(v.begin(), v.end());
}

Probe probe(const std::string& dir, const std::string& body, const kdos::Config& cfg, const std::string& args) {
    // The probe lives on drive B:, a folder of its own, so that it does not
    // show in the folders under test.
    const std::string home = temp_dir();
    (void)dir;
    assemble(home, "PROBE.COM", "org 100h\nRES equ 400h\n" + body + "\n");
    kdos::Config c = cfg;
    c.drives['B'] = home;
    Probe p;
    p.m = std::make_unique<kdos::Machine>(c);
    if (!p.m->start("B:\\PROBE.COM", args)) throw std::runtime_error("PROBE.COM did not load");
    p.psp = p.m->child_psp();
    p.r = p.m->finish();
    return p;
}

std::string field(const std::string& report, const std::string& key) {
    size_t p = 0;
    const std::string k = key + "=";
    while ((p = report.find(k, p)) != std::string::npos) {
        if (p == 0 || report[p - 1] == ' ' || report[p - 1] == '\n') break;
        ++p;
    }
    if (p == std::string::npos) return "<no " + key + ">";
    p += k.size();
    const size_t e = report.find_first_of(" \r\n", p);
    return report.substr(p, e == std::string::npos ? std::string::npos : e - p);
}

std::string line(const std::string& report, const std::string& prefix) {
    size_t p = 0;
    while (p < report.size()) {
        size_t e = report.find('\n', p);
        if (e == std::string::npos) e = report.size();
        std::string l = report.substr(p, e - p);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (l.compare(0, prefix.size(), prefix) == 0) return l;
        p = e + 1;
    }
    return "";
}

std::string handover_loader(const std::string& between)
{
    return R"(
        org 100h
        mov sp, 0FFEh
        mov bx, 100h
        mov ah, 4Ah
        int 21h
        mov [pblock+4], cs
        mov [pblock+8], cs
        mov [pblock+12], cs
        mov ax, 4B01h
        mov dx, name
        mov bx, pblock
        int 21h
        jc failed
        mov ah, 62h
        int 21h
        mov [child], bx
)" + between + R"(
        mov ah, 50h
        mov bx, cs
        int 21h
        mov es, [child]
        mov ax, [16h]
        mov [es:16h], ax
        mov ax, [child]
        mov [16h], ax
        mov ax, [0Ah]
        mov [es:0Ah], ax
        mov ax, [0Ch]
        mov [es:0Ch], ax
        mov ax, [pblock+12h]
        mov [0Ah], ax
        mov ax, [pblock+14h]
        mov [0Ch], ax
        mov di, [pblock+0Eh]
        add di, 2 - 24
        mov [es:2Eh], di
        mov ax, [pblock+10h]
        mov [es:30h], ax
        mov es, ax
        cld
        xor ax, ax
        mov cx, 7
        rep stosw
        mov ax, [child]
        stosw
        stosw
        mov ax, [pblock+12h]
        stosw
        mov ax, [pblock+14h]
        stosw
        mov ax, 0202h
        stosw
        mov ax, 4C00h
        int 21h
failed: mov ah, 4Ch
        int 21h
)";
}

Blocks blocks(const kdos::Machine& m) {
    Blocks v;
    for (const kdos::Mcb& b : m.mcbs())
        v.emplace_back(b.seg, b.type, b.owner, b.size);
    return v;
}

FreeRuns free_runs(const kdos::Machine& m, uint16_t ending) { return free_runs(m.mcbs(), ending); }

FreeRuns free_runs(const std::vector<kdos::Mcb>& chain, uint16_t ending) {
    FreeRuns runs;
    uint32_t end = 0;  // the end of the run before, 0 after a block in use
    for (const kdos::Mcb& b : chain) {
        if (b.owner == MCB_OWNER_FREE || (ending && b.owner == ending)) {
            if (!runs.empty() && end == b.seg)
                runs.back().second += 1u + b.size;
            else
                runs.emplace_back(b.seg, b.size);
            end = uint32_t(b.block()) + b.size;
        } else {
            end = 0;
        }
    }
    return runs;
}

::testing::AssertionResult leave_largest(kdos::Machine& m, uint16_t paras) {
    uint16_t largest = 0;
    m.dos_alloc(0xFFFF, &largest);
    if (largest <= paras + 1)
        return ::testing::AssertionFailure() << "the largest free block has " << largest << " paragraphs\n"
                                             << m.mcb_dump();
    if (m.dos_alloc(uint16_t(largest - paras - 1)) & 0x10000)
        return ::testing::AssertionFailure() << "the allocation failed\n" << m.mcb_dump();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult leave_conventional(kdos::Machine& m, uint16_t leave) {
    uint16_t largest = 0;
    for (const kdos::Mcb& b : m.mcbs())
        if (b.owner == MCB_OWNER_FREE && b.seg < 0xA000 && b.size > largest)
            largest = b.size;
    if (largest <= leave + 1)
        return ::testing::AssertionFailure() << "the largest free block of conventional memory has " << largest
                                             << " paragraphs\n" << m.mcb_dump();
    if (!alloc_low(m, uint16_t(largest - leave - 1)))
        return ::testing::AssertionFailure() << "the allocation failed\n" << m.mcb_dump();
    return ::testing::AssertionSuccess();
}

uint16_t alloc_low(kdos::Machine& m, uint16_t paras) {
    const uint8_t strategy = m.strategy();
    m.set_strategy(0);
    const uint32_t got = m.dos_alloc(paras);
    m.set_strategy(strategy);
    return got & 0x10000 ? 0 : uint16_t(got);
}

uint16_t take_free_memory(kdos::Machine& m, uint16_t owner) {
    const uint16_t current = m.current_psp();
    if (owner)
        m.set_current_psp(owner);
    uint16_t last = 0;
    for (;;) {
        uint16_t largest = 0;
        m.dos_alloc(0xFFFF, &largest);
        if (!largest)
            break;
        const uint32_t got = m.dos_alloc(largest);
        if (got & 0x10000) {
            ADD_FAILURE() << "no block of " << largest << " paragraphs\n" << m.mcb_dump();
            break;
        }
        last = uint16_t(got);
    }
    m.set_current_psp(current);
    return last;
}

std::vector<uint16_t> open_handles(const kdos::Machine& m, uint16_t psp) {
    const kdos::Far table{m.read16(psp, offsetof(Psp, handleTable.segment)),
                          m.read16(psp, offsetof(Psp, handleTable.offset))};
    std::vector<uint16_t> open;
    for (uint16_t h = 5; h < m.read16(psp, offsetof(::Psp, handleCount)); ++h)
        if (m.read8(table.seg, uint16_t(table.off + h)) != 0xFF)
            open.push_back(h);
    return open;
}

::testing::AssertionResult only_dos_and_shell(const kdos::Machine& m) {
    for (const kdos::Mcb& b : m.mcbs())
        if (b.owner != MCB_OWNER_FREE && b.owner != MCB_OWNER_DOS && b.owner != m.shell_psp())
            return ::testing::AssertionFailure() << "the block at MCB " << std::hex << b.seg << " belongs to "
                                                 << b.owner << "\n" << m.mcb_dump();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult memory_as_before(const kdos::Machine& m, const FreeRuns& before) {
    const ::testing::AssertionResult owners = only_dos_and_shell(m);
    if (!owners)
        return owners;
    const FreeRuns now = free_runs(m);
    if (now != before)
        return ::testing::AssertionFailure() << "free memory before: " << ::testing::PrintToString(before)
                                             << "\nafter: " << ::testing::PrintToString(now) << "\n"
                                             << m.mcb_dump();
    return ::testing::AssertionSuccess();
}

Console split_at_child(const std::string& transcript) {
    const size_t at = transcript.find("REPORT COM\r\n");
    return Console{transcript.substr(0, at), at == std::string::npos ? "" : transcript.substr(at)};
}

RunFolder::RunFolder() : dir(temp_dir()), cfg(config_for(dir.string())) { copy_kestrane(dir.string()); }

void RunFolder::File(const std::string& name, const std::string& content) const {
    write_file((dir / name).string(), content);
}

}  // namespace kt
