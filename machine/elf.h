// Symbol table of an ELF32 file (the utility's kestrane.elf), read directly:
// the file's section headers name a SHT_SYMTAB section and its string table.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kdos {

struct ElfSymbol {
    std::string name;
    uint32_t value = 0;
    uint32_t size = 0;
    bool function = false;
};

class ElfSymbols {
public:
    ElfSymbols() = default;
    // Reads the symbol table of an ELF32 little-endian file; throws
    // std::runtime_error when the file is missing or not ELF32.
    explicit ElfSymbols(const std::string& path);

    bool empty() const { return by_name_.empty(); }
    bool has(const std::string& name) const { return by_name_.count(name) != 0; }
    // The symbol's value; throws std::out_of_range with the name when absent.
    uint32_t value(const std::string& name) const;
    const ElfSymbol* find(const std::string& name) const;
    // The function (or failing that, any symbol) that contains or most
    // closely precedes the address, as "Name+0x12"; empty when none.
    std::string describe(uint32_t address) const;

private:
    std::map<std::string, ElfSymbol> by_name_;
    std::vector<ElfSymbol> sorted_;  // by value
};

}  // namespace kdos
