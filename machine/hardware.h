// What the DOS model reaches of the PC under it: guest memory, the CPU's
// registers, the console and the run.  Machine gives the model this
// interface and nothing more.  On top of it: the fields of the DOS
// structures (dos/layout.h, the utility's own header) read and written at
// the width of their type, and the one walk of the MCB chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "dos/layout.h"

namespace kdos {

// A far pointer.  packed() is the form KESTRANE returns in EAX:
// segment in the high word, offset in the low word.
struct Far {
    uint16_t seg = 0, off = 0;
    uint32_t linear() const { return (uint32_t(seg) << 4) + off; }
    uint32_t packed() const { return (uint32_t(seg) << 16) | off; }
    static Far unpack(uint32_t v) { return Far{uint16_t(v >> 16), uint16_t(v)}; }
};

struct Regs {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0, ebp = 0, esp = 0;
    uint32_t eip = 0, eflags = 0x0202;
    uint16_t cs = 0, ds = 0, es = 0, ss = 0, fs = 0, gs = 0;
    uint16_t ax() const { return uint16_t(eax); }
    uint16_t bx() const { return uint16_t(ebx); }
    uint16_t cx() const { return uint16_t(ecx); }
    uint16_t dx() const { return uint16_t(edx); }
    uint16_t si() const { return uint16_t(esi); }
    uint16_t di() const { return uint16_t(edi); }
    uint16_t bp() const { return uint16_t(ebp); }
    uint16_t sp() const { return uint16_t(esp); }
    uint16_t ip() const { return uint16_t(eip); }
    bool carry() const { return eflags & 1; }
};

// A field of a structure of dos/layout.h, with its type: FIELD(Psp,
// environment) is the word at 2Ch of a PSP, FIELD(Psp, handles)[3] the
// fourth byte of its job file table.  Inside namespace kdos the MCB's
// layout is ::Mcb (kdos::Mcb is a block as mcbs() lists it); FIELD refuses
// anything but a plain structure.
template <class T> struct Field {
    uint16_t off;
};
template <class T, size_t N> struct Field<T[N]> {
    static constexpr size_t count = N;
    uint16_t off;
    Field<T> operator[](size_t i) const {
        if (i >= N) throw std::out_of_range("index past the end of a DOS structure's field");
        return Field<T>{uint16_t(off + i)};
    }
};
template <class S, class T> constexpr Field<T> field_of(size_t off) {
    static_assert(std::is_standard_layout_v<S> && std::is_trivially_copyable_v<S>,
                  "FIELD takes a structure of dos/layout.h");
    return Field<T>{uint16_t(off)};
}
#define FIELD(Type, member) ::kdos::field_of<Type, decltype(Type::member)>(offsetof(Type, member))

class Hardware {
public:
    // ---- what the PC provides --------------------------------------------------
    // Guest memory by linear address (1 MB plus the HMA); outside it, a
    // MachineError.
    virtual void read(uint32_t linear, void* to, size_t n) const = 0;
    virtual void write(uint32_t linear, const void* data, size_t n) = 0;
    virtual Regs regs() const = 0;
    virtual void set_regs(const Regs& r) = 0;
    // Console output (the screen, the transcript).
    virtual void out(const std::string& s) = 0;
    // "CS:IP", and the routine's name when the utility's symbols are known.
    virtual std::string where(uint16_t cs, uint32_t ip) const = 0;
    // EXEC has loaded a program: the run may stop once DOS has returned
    // to the ROM stub, before anything else runs.
    virtual void exec_loaded() = 0;
    // Translated blocks executed so far: the machine's clock runs on them.
    virtual uint64_t blocks() const = 0;

    // ---- built on it -------------------------------------------------------------
    std::vector<uint8_t> read(uint32_t linear, size_t n) const;
    uint8_t read8(uint16_t seg, uint16_t off) const;
    uint16_t read16(uint16_t seg, uint16_t off) const;
    uint32_t read32(uint16_t seg, uint16_t off) const;
    void write8(uint16_t seg, uint16_t off, uint8_t v);
    void write16(uint16_t seg, uint16_t off, uint16_t v);
    void write32(uint16_t seg, uint16_t off, uint32_t v);
    std::string read_string(uint16_t seg, uint16_t off, size_t max = 256) const;  // to a zero byte
    Far vector(uint8_t n) const;
    void set_vector(uint8_t n, Far f);

    // A field of the structure at `at` (or at offset 0 of segment `seg`),
    // at the width of its type; a FarPointer reads and writes as a Far.
    template <class T> auto get(Far at, Field<T> f) const;
    template <class T> auto get(uint16_t seg, Field<T> f) const { return get(Far{seg, 0}, f); }
    template <class T, class V> void set(Far at, Field<T> f, V v);
    template <class T, class V> void set(uint16_t seg, Field<T> f, V v) { set(Far{seg, 0}, f, v); }

protected:
    ~Hardware() = default;
};

template <class T> auto Hardware::get(Far at, Field<T> f) const {
    const uint16_t o = uint16_t(at.off + f.off);
    if constexpr (std::is_same_v<T, FarPointer>) {
        return Far{read16(at.seg, uint16_t(o + 2)), read16(at.seg, o)};
    } else {
        static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4, "a field of 1, 2 or 4 bytes");
        if constexpr (sizeof(T) == 1) return T(read8(at.seg, o));
        else if constexpr (sizeof(T) == 2) return T(read16(at.seg, o));
        else return T(read32(at.seg, o));
    }
}

template <class T, class V> void Hardware::set(Far at, Field<T> f, V v) {
    const uint16_t o = uint16_t(at.off + f.off);
    if constexpr (std::is_same_v<T, FarPointer>) {
        const Far p = v;
        write16(at.seg, o, p.off);
        write16(at.seg, uint16_t(o + 2), p.seg);
    } else {
        static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4, "a field of 1, 2 or 4 bytes");
        if constexpr (sizeof(T) == 1) write8(at.seg, o, uint8_t(v));
        else if constexpr (sizeof(T) == 2) write16(at.seg, o, uint16_t(v));
        else write32(at.seg, o, uint32_t(v));
    }
}

// The MCB chain, walked as DOS walks it: from an MCB, each next one the
// block's size + 1 paragraphs on, up to and with the MCB of type 'Z'.
// One pass:
//
//     McbChain chain(hw, first);
//     for (uint16_t mcb : chain) ...
//     if (chain.broken()) ... chain.error() ...
//
// A segment without an 'M' or 'Z' there, or past FFFFh, ends the walk as
// broken.  Every step moves up by a paragraph at least, so a walk always
// ends.  A block may change while the walk stands at its MCB: the step
// reads the size when it is taken (a free block may absorb the blocks
// after it and the walk goes on past them).
class McbChain {
public:
    // `resume`: where the chain goes on after a 'Z' whose block ends there
    // (the first MCB of upper memory that is not linked); 0 for none.
    McbChain(const Hardware& hw, uint16_t first, uint16_t resume = 0);
    // The walk from the MCB after `mcb` (nothing when `mcb` is the 'Z').
    static McbChain after(const Hardware& hw, uint16_t mcb);
    // An 'M' or 'Z' at `seg`.
    static bool is_mcb(const Hardware& hw, uint16_t seg);

    // The walk itself: compared with end() only, as a range-for does.
    class iterator {
    public:
        uint16_t operator*() const { return uint16_t(chain_.at_); }
        iterator& operator++() { chain_.step(); return *this; }
        bool operator!=(const iterator&) const { return chain_.at_ != END; }
    private:
        friend class McbChain;
        explicit iterator(McbChain& c) : chain_(c) {}
        McbChain& chain_;
    };
    iterator begin() { return iterator(*this); }
    iterator end() { return iterator(*this); }

    // Walks the rest of the chain: true when it ends in its 'Z'.
    bool intact();
    bool broken() const { return !error_.empty(); }
    // "MCB chain broken: ..." naming the segment and the MCB it was
    // reached from; "" unless broken.
    const std::string& error() const { return error_; }
    // Where the walk stopped as broken: the segment without an MCB.
    uint32_t broken_at() const { return broken_at_; }

private:
    static constexpr uint32_t END = 0x10000;
    const Hardware& hw_;
    uint32_t at_;
    uint16_t resume_;
    uint32_t broken_at_ = 0;
    std::string error_;
    void arrive(uint32_t seg, uint32_t from);
    void step();
};

}  // namespace kdos
