/*
 * Reads a whole ELF32 file into memory and turns its symbol tables into lookups by name and by
 * address. The constructor does all the parsing: it walks the section headers, follows each symbol
 * table to its linked string table, and collects named, defined symbols in a map. Only then is the
 * sorted list filled from that map, so both hold the same symbols. Lookups afterwards just read
 * these two containers; the file is not opened again.
 */
#include "elf.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace kdos {

namespace {

// Checks the bounds before copying, so a header that points past the end raises an error. The
// memcpy lets a field sit at an unaligned offset.
template <typename T>
T get(const std::vector<uint8_t>& data, size_t offset) {
    if (offset + sizeof(T) > data.size()) throw std::runtime_error("ELF file truncated");
    T v;
    std::memcpy(&v, data.data() + offset, sizeof v);
    return v;
}

}  // namespace

ElfSymbols::ElfSymbols(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open ELF file " + path);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 52 bytes is the size of an ELF32 header, so the three header reads below stay inside the
    // data.
    if (d.size() < 52 || std::memcmp(d.data(), "\x7f" "ELF", 4) != 0 || d[4] != 1 || d[5] != 1)
        throw std::runtime_error(path + " is not a little-endian ELF32 file");

    const uint32_t shoff = get<uint32_t>(d, 0x20);
    const uint16_t shentsize = get<uint16_t>(d, 0x2E);
    const uint16_t shnum = get<uint16_t>(d, 0x30);
    for (unsigned i = 0; i < shnum; ++i) {
        const size_t sh = shoff + size_t(i) * shentsize;
        if (get<uint32_t>(d, sh + 4) != 2 /* SHT_SYMTAB */) continue;
        const uint32_t symoff = get<uint32_t>(d, sh + 0x10);
        const uint32_t symsize = get<uint32_t>(d, sh + 0x14);
        const uint32_t link = get<uint32_t>(d, sh + 0x18);
        // An entry size of zero falls back to 16, the size of an ELF32 symbol; a zero step would
        // keep the loop below from advancing.
        const uint32_t entsize = get<uint32_t>(d, sh + 0x24) ? get<uint32_t>(d, sh + 0x24) : 16;
        const size_t strsh = shoff + size_t(link) * shentsize;
        const uint32_t stroff = get<uint32_t>(d, strsh + 0x10);
        const uint32_t strsize = get<uint32_t>(d, strsh + 0x14);
        // Starts at the second entry because ELF reserves symbol 0 as a null entry. With symsize
        // 64 and entsize 16, s takes 16, 32 and 48.
        for (uint32_t s = entsize; s + entsize <= symsize; s += entsize) {
            const size_t e = symoff + s;
            const uint32_t name = get<uint32_t>(d, e);
            const uint8_t info = get<uint8_t>(d, e + 12);
            const uint16_t shndx = get<uint16_t>(d, e + 14);
            // The low four bits hold the type and the high four the binding: 0x12 is a function
            // (2) with global binding (1).
            const uint8_t type = info & 15;
            if (name == 0 || name >= strsize || type == 3 /* SECTION */ || type == 4 /* FILE */) continue;
            if (shndx == 0) continue;  // undefined
            ElfSymbol sym;
            const char* p = reinterpret_cast<const char*>(d.data() + stroff + name);
            // The length is capped at the end of the string table, in case the last name has no
            // terminating zero.
            sym.name.assign(p, strnlen(p, strsize - name));
            sym.value = get<uint32_t>(d, e + 4);
            sym.size = get<uint32_t>(d, e + 8);
            sym.function = type == 2;
            // A global definition wins over a local one of the same name.
            const bool global = (info >> 4) != 0;
            if (global || !by_name_.count(sym.name)) by_name_[sym.name] = sym;
        }
    }
    for (const auto& [n, s] : by_name_) sorted_.push_back(s);
    std::sort(sorted_.begin(), sorted_.end(),
              [](const ElfSymbol& a, const ElfSymbol& b) { return a.value < b.value; });
}

const ElfSymbol* ElfSymbols::find(const std::string& name) const {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : &it->second;
}

uint32_t ElfSymbols::value(const std::string& name) const {
    const ElfSymbol* s = find(name);
    if (!s) throw std::out_of_range("no symbol '" + name + "' in the image's ELF file");
    return s->value;
}

std::string ElfSymbols::describe(uint32_t address) const {
    const ElfSymbol* best = nullptr;
    for (const auto& s : sorted_) {
        if (s.value > address) break;
        // A symbol of size 0 counts as one byte long, so it still matches its own address. The
        // scan goes on after a hit, so of several enclosing functions the last in value order
        // wins.
        if (s.function && address < s.value + std::max<uint32_t>(s.size, 1)) best = &s;
    }
    // No function encloses the address, so take the nearest one that starts at or below it.
    if (!best) {
        for (const auto& s : sorted_) {
            if (s.value > address) break;
            if (s.function) best = &s;
        }
    }
    if (!best) return {};
    std::ostringstream o;
    o << best->name;
    if (address != best->value) o << "+0x" << std::hex << (address - best->value);
    return o.str();
}

}  // namespace kdos
