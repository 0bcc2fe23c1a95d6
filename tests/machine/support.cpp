/*
 * Builds what a machine test needs on the host's disk, runs it and cuts values out of the results.
 * A probe passes through the other helpers in order: a scratch folder is made, the source is
 * written and assembled there, and a machine with that folder as drive B: loads the program and
 * runs it to its end. A program that does not assemble or load throws, so it yields no Probe to
 * compare. The list of scratch folders is the state that outlives a call.
 */
#include "support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace kt {

namespace {

// Runs with the static destructors at a normal exit, so a folder outlives the test that made it.
// The error_code overload keeps a failed removal from throwing out of the destructor, and the loop
// goes on to the next folder.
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
    // mkdtemp writes the real name over the six X's in place, hence the writable data().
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

void assemble(const std::string& dir, const std::string& name, const std::string& source) {
    const std::string src = dir + "/" + name + ".asm";
    write_file(src, source);
    const std::string cmd = std::string(NASM) + " -f bin -o '" + dir + "/" + name + "' '" + src + "' 2>'" + src + ".err'";
    if (std::system(cmd.c_str()) != 0)
        throw std::runtime_error("nasm failed for " + name + ":\n" + read_file(src + ".err"));
}

void copy_program(const std::string& dir, const std::string& name) {
    fs::copy_file(std::string(KDOS_PROGRAM_DIR) + "/" + name, dir + "/" + name,
                  fs::copy_options::overwrite_existing);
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
    // RES counts from the PSP like the code, which starts at 100h. A body that assembles to more
    // than 300h bytes would therefore have its own end overwritten by the results.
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

// The key must start the report or follow a blank or a line feed, so that a key is not found
// inside a longer one: in "PSP=1 SP=2" the key SP skips the match at 1 and takes the one at 6,
// giving "2". A missing key returns a marker with its name, which then shows in the failed
// comparison.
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
    // The frame is 12 words: seven zero registers, the child's PSP twice for the segment
    // registers, then IP, CS and flags 0202h (interrupts on). The child's saved stack pointer at
    // 2Eh is set to the frame's start, so that terminating the loader pops it and enters the
    // child. "2 - 24" makes room for the 24 bytes and drops the word that 4B01h leaves on the
    // child's stack: a returned SP of FFFCh gives FFE6h, and FFFEh once the frame is popped.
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

}  // namespace kt
