// kfuzz: runs KESTRANE.COM in the machine over and over with generated
// command lines, option files, environments, memory layouts, DOS versions,
// drive faults and keys, and checks every run:
//   - the machine did not stop (write guard, CPU exception, invalid opcode,
//     runaway, a HLT elsewhere, a model error);
//   - the exit code is 0, 3, 0FEh or 0FFh, and 0 exactly when a child
//     started;
//   - the MCB chain is whole at the child's start and at the end, and no
//     block is left to a process that no longer exists;
//   - a child starts at its entry with AX..BP = 0 and DS = ES = its PSP.
// Inputs that reach new blocks of the utility's code join a corpus that
// later inputs are mutated from.  Everything follows from --seed.
//
//     kfuzz [--seed N] [--runs M] [--seconds S] [--com PATH --elf PATH]
//           [--quiet] [--show-failures K] [--coverage-out FILE] [--trace-run N]
//           [--budget BLOCKS] [--announce] [--save-failures DIR] [--replay FILE [--history N]]
// --announce names each run on standard error before it starts (for a run
// that brings the emulator down).
// --trace-run N repeats the campaign up to run N and shows that run's DOS
// calls and console.
// --save-failures DIR writes every failing input to DIR, one file each;
// --replay FILE runs such a file once, with its DOS calls, its console and,
// if it fails, the last N blocks of code that ran (--history, 256).
#include <unicorn/unicorn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "elf.h"
#include "guard.h"
#include "machine.h"
#include "constants.h"

namespace fs = std::filesystem;

namespace {

// ---- inputs -------------------------------------------------------------------

struct Frag {
    // Size in paragraphs of 16 bytes, handed to dos_alloc as it stands. A block that does not fit
    // is left out of the run.
    uint16_t paras;
    bool keep;  // false: freed again, leaving a hole
};

// All that one run depends on besides the program, the block budget and the fixed files of World.
// A new field has to be added to save and load as well, or a replayed input differs from the one
// that failed, and to describe if reports are to show it.
struct Input {
    // A true_major of 0 stands for "no separate true version", and describe then leaves it out.
    // fresh sets the true version only for a major version of 5 or more.
    uint8_t major = 6, minor = 22, true_major = 0, true_minor = 0;
    uint16_t drdos = 0;
    unsigned kb = 640;
    std::vector<kdos::UmbRegion> umbs;
    bool umb_linked = true;
    std::vector<Frag> frags;       // blocks the shell takes before the run
    uint16_t squeeze = 0;          // leave about this many paragraphs free (0: no squeeze)
    bool startup_shell = false;
    std::string startup_text;
    std::string args;
    std::vector<std::string> env;
    uint8_t env_fault = 0;         // 1: the strings never end (block filled)
    // Names are in DOS form with backslashes, relative to the root of C:, such as SUB\DEEP.CFG.
    // World::place turns them into host paths and deletes the leftovers of the run before.
    std::map<std::string, std::string> files;  // option files on C:
    std::set<char> not_ready;
    // The low byte is the character: run_one relies on this when it drops Ctrl-C, low byte 3, from
    // inputs with BREAK ON.
    std::vector<uint16_t> keys;
    bool break_on = false;
};

// The backslash and the quote are escaped too, so that an escape in the output cannot be confused
// with the same characters in the text. C:\A comes out as C:\x5CA, where the escape always takes
// two digits.
std::string printable(const std::string& s) {
    std::string o;
    // The unsigned type matters: a plain char may be negative from 80h up and would be widened to
    // FFFFFF80h and the like by %02X.
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') o += char(c);
        else {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            o += b;
        }
    }
    return o;
}

std::string describe(const Input& in) {
    std::ostringstream o;
    o << "  dos " << int(in.major) << "." << int(in.minor);
    if (in.true_major) o << " true " << int(in.true_major) << "." << int(in.true_minor);
    if (in.drdos) o << " drdos " << std::hex << in.drdos << std::dec;
    o << ", " << in.kb << " KB";
    for (const auto& u : in.umbs) o << ", umb " << std::hex << u.seg << ":" << u.paras << std::dec;
    if (!in.umbs.empty()) o << (in.umb_linked ? " linked" : " unlinked");
    for (const auto& f : in.frags) o << ", frag " << f.paras << (f.keep ? "" : " freed");
    if (in.squeeze) o << ", leave " << in.squeeze << " paragraphs";
    if (in.break_on) o << ", BREAK ON";
    o << "\n";
    if (in.startup_shell) o << "  start-up shell, text \"" << printable(in.startup_text) << "\"\n";
    o << "  args \"" << printable(in.args) << "\"\n";
    for (const auto& e : in.env) o << "  env \"" << printable(e) << "\"\n";
    if (in.env_fault) o << "  environment without its end\n";
    // The size is that of the whole file although at most 300 bytes of it are shown, so a report
    // stays readable with an option file of many kilobytes. The complete text is in the file that
    // --save-failures writes.
    for (const auto& f : in.files)
        o << "  file " << f.first << " (" << f.second.size() << " bytes) \"" << printable(f.second.substr(0, 300))
          << (f.second.size() > 300 ? "..." : "") << "\"\n";
    for (char d : in.not_ready) o << "  drive " << d << ": not ready\n";
    o << "  keys";
    for (uint16_t k : in.keys) {
        char b[8];
        std::snprintf(b, sizeof b, " %04X", k);
        o << b;
    }
    o << "\n";
    return o.str();
}

// ---- saved inputs -----------------------------------------------------------------
// One field per line, every text in hexadecimal, so that a failing input can
// be run again exactly (--save-failures, --replay) on any later build.

std::string hex(const std::string& s) {
    // Hexadecimal keeps spaces, line ends and zero bytes out of the saved file, where load splits
    // at white space. "A B" becomes 412042.
    std::string o;
    char b[4];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02X", c);
        o += b;
    }
    // An empty text is written as a dash so that it still takes up a field. Without it, a file
    // line with an empty name would have its content read as the name.
    return o.empty() ? "-" : o;
}

// The inverse of hex. The digits are taken in pairs, and a single digit left at the end is
// ignored.
std::string unhex(const std::string& h) {
    std::string o;
    if (h == "-") return o;
    for (size_t i = 0; i + 1 < h.size(); i += 2) o += char(std::stoi(h.substr(i, 2), nullptr, 16));
    return o;
}

// Writes single values once and lists as one line per element, in their order, which load restores
// by appending. The order counts for keys, environment strings and memory blocks.
std::string save(const Input& in) {
    std::ostringstream o;
    // The casts to int make the one-byte fields print as numbers; a stream would write a uint8_t
    // as a character.
    o << "dos " << int(in.major) << " " << int(in.minor) << " " << int(in.true_major) << " " << int(in.true_minor)
      << "\ndrdos " << in.drdos << "\nkb " << in.kb << "\numb_linked " << in.umb_linked << "\nsqueeze " << in.squeeze
      << "\nstartup_shell " << in.startup_shell << "\nstartup_text " << hex(in.startup_text) << "\nargs "
      << hex(in.args) << "\nenv_fault " << int(in.env_fault) << "\nbreak_on " << in.break_on << "\n";
    for (const auto& u : in.umbs) o << "umb " << u.seg << " " << u.paras << "\n";
    for (const auto& f : in.frags) o << "frag " << f.paras << " " << f.keep << "\n";
    for (const auto& e : in.env) o << "env " << hex(e) << "\n";
    for (const auto& f : in.files) o << "file " << hex(f.first) << " " << hex(f.second) << "\n";
    for (char d : in.not_ready) o << "not_ready " << d << "\n";
    for (uint16_t k : in.keys) o << "key " << k << "\n";
    return o.str();
}

// Returns false when the file cannot be opened or a line starts with an unknown word; empty lines
// are passed over. Fields that the file does not mention keep the defaults of Input, so a file
// saved before a field existed can still be read.
bool load(const std::string& path, Input& in) {
    std::ifstream f(path);
    if (!f) return false;
    in = Input();
    in.env.clear();
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream l(line);
        std::string k, a, b;
        l >> k;
        // Small numbers are read through an int, since extracting into a uint8_t would take one
        // character instead of a number.
        int i1 = 0, i2 = 0, i3 = 0, i4 = 0;
        if (k == "dos") {
            l >> i1 >> i2 >> i3 >> i4;
            in.major = uint8_t(i1), in.minor = uint8_t(i2), in.true_major = uint8_t(i3), in.true_minor = uint8_t(i4);
        } else if (k == "drdos") l >> in.drdos;
        else if (k == "kb") l >> in.kb;
        else if (k == "umb_linked") l >> in.umb_linked;
        else if (k == "squeeze") l >> in.squeeze;
        else if (k == "startup_shell") l >> in.startup_shell;
        else if (k == "startup_text") l >> a, in.startup_text = unhex(a);
        else if (k == "args") l >> a, in.args = unhex(a);
        else if (k == "env_fault") l >> i1, in.env_fault = uint8_t(i1);
        else if (k == "break_on") l >> in.break_on;
        else if (k == "umb") l >> i1 >> i2, in.umbs.push_back({uint16_t(i1), uint16_t(i2)});
        else if (k == "frag") l >> i1 >> i2, in.frags.push_back({uint16_t(i1), i2 != 0});
        else if (k == "env") l >> a, in.env.push_back(unhex(a));
        else if (k == "file") l >> a >> b, in.files[unhex(a)] = unhex(b);
        else if (k == "not_ready") l >> a, in.not_ready.insert(a.empty() ? 'A' : a[0]);
        else if (k == "key") l >> i1, in.keys.push_back(uint16_t(i1));
        else if (!k.empty()) return false;
    }
    return true;
}

// ---- generation ----------------------------------------------------------------

class Gen {
public:
    // One engine supplies every random choice, and its sequence for a seed is laid down by the C++
    // standard. Adding, removing or reordering a draw anywhere changes all inputs that follow, so
    // a run number from before such a change then means another input.
    explicit Gen(uint64_t seed) : rng_(seed) {}
    // Gives 0 to n - 1. For n = 0 the result is 0 and nothing is drawn, which avoids a division by
    // zero.
    uint32_t below(uint32_t n) { return n ? uint32_t(rng_() % n) : 0; }
    // below(100) is at most 99, so 100 percent always holds and 0 never does.
    bool chance(unsigned percent) { return below(100) < percent; }
    // The vector must not be empty, as below(0) would give index 0. The result refers into the
    // vector: callers that pass a temporary have to use or copy the value within the same
    // expression.
    template <class T> const T& pick(const std::vector<T>& v) { return v[below(uint32_t(v.size()))]; }

    // Three words in four come from the list, whose names partly match the files that World
    // creates, such as A.COM, BIN\P.COM and E.COM on D:. Repeated entries are more likely. The
    // rest are random characters, so that malformed words turn up as well.
    std::string word() {
        static const std::vector<std::string> words = {
            "/R", "/P", "/N", "/E", "/Z", "/D", "/F", "/S", "/?", "/REPORT", "/PAUSE", "/NOPAUSE", "/ENVLOW",
            "/ZEROENV", "/NOAUTOEXEC", "/FCBDRIVE", "/FAKESTUB", "/r", "/fakestub", "/X", "/", "//", "-R",
            "/RS", "/R/S", "/@ OPT.CFG", "/@ OPT.CFG", "/@ opt.cfg", "-@ OPT.CFG", "/@OPT.CFG", "/@ MISSING.CFG",
            "/@", "/@ C:\\OPT.CFG", "/@ SUB\\DEEP.CFG", "/@ A:\\X.CFG", "/@ D:\\X.CFG", "/R@ OPT.CFG",
            "/@ OPT.CFG /@ SUB\\DEEP.CFG", "@OPT.CFG", "@", "A", "A.COM", "B", "B.EXE", "C:A", "C:\\A.COM", "P", "BIN\\P.COM", "NOSUCH",
            "NOSUCH.EXE", "S.EXE", "S", "D:E", "E.COM", "..\\A", ".\\A", "A.", "A.BAT", "X:\\A", "C:\\NOSUCH\\A",
            "\"A\"", "\"", "A:FOO", "B:BAR.TXT", "*.*", "?", "=", ";", ",", "+", "|", "<", ">", "[ALL OTHERS]",
            "[", "]", "%PATH%", "SUB", "SUB\\", "\\", "C:", ":",
        };
        if (chance(75)) return pick(words);
        std::string w;
        // Mostly 1 to 12 characters; one random word in ten has 40 to 239 and can overrun the 126
        // characters of a command tail on its own.
        const uint32_t n = chance(10) ? 40 + below(200) : 1 + below(12);
        for (uint32_t i = 0; i < n; ++i) w += any_char(false);
        return w;
    }
    // With `controls` set, one character in five comes from the short list of control and high
    // bytes, zero included. Without it the result is printable, but may still be a space, a quote
    // or a slash that splits the word.
    char any_char(bool controls) {
        if (controls && chance(20)) return char(pick(std::vector<int>{0, 9, 10, 13, 26, 0x1B, 0xFF, 0x80, 0xE1}));
        static const char set[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefgz0123456789 /\\:.@[]\"=,;+*?-_!$%";
        // The array's size includes its terminating zero, and the subtraction keeps that byte from
        // being picked.
        return set[below(sizeof set - 1)];
    }
    // Gives 0 to max_words words, so the text may be empty. Separators stand only between words: a
    // tab in 10 percent of cases, three spaces in 4.5 and one space in the rest.
    std::string line(unsigned max_words) {
        std::string s;
        const uint32_t n = below(max_words + 1);
        for (uint32_t i = 0; i < n; ++i) {
            if (i) s += chance(10) ? "\t" : chance(5) ? "   " : " ";
            s += word();
        }
        return s;
    }
    std::string option_file() {
        std::string f;
        if (chance(8)) {  // random bytes
            // They start with an INT 21h 4Ch: named as the program, the
            // file loads as code, and unicorn 2.0.1 can abort the process
            // while translating some random byte sequences.
            f = "\xB4\x4C\xCD\x21";
            // The usual size is below 600 bytes. One file in ten of this sort draws up to 69999,
            // which can go past the 65536 bytes that a 16-bit offset reaches.
            const uint32_t n = below(chance(10) ? 70000 : 600);
            for (uint32_t i = 0; i < n; ++i) f += char(below(256));
            return f;
        }
        const uint32_t lines = below(chance(10) ? 300 : 12);
        static const std::vector<std::string> heads = {"[MENU1]", "[menu2]", "[ALL OTHERS]", "[all others]",
                                                       "[MENU1", "[]", "[ MENU1 ]", "[MENU1] /R", "[COMMON]",
                                                       "[" + std::string(60, 'M') + "]", "[ALL OTHERS"};
        for (uint32_t i = 0; i < lines; ++i) {
            // Of ten lines, on average one is a section heading, one a comment and one a run of
            // 100 to 299 letters; the other seven hold words as on a command line.
            const uint32_t k = below(10);
            if (k == 0) f += pick(heads);
            else if (k == 1) f += "; comment " + line(3);
            else if (k == 2) f += std::string(100 + below(200), 'X');
            else f += line(5);
            // Eight endings in twelve are CR LF. The others are a lone LF, a lone CR, the DOS
            // end-of-file character 1Ah, and no ending at all, which joins the line to the next
            // one.
            const uint32_t e = below(12);
            f += e < 8 ? "\r\n" : e == 8 ? "\n" : e == 9 ? "\r" : e == 10 ? "\x1A" : "";
        }
        // A long stretch of blanks or of empty lines makes the file large without adding options
        // to it.
        if (chance(5)) f += chance(50) ? std::string(below(40000), ' ') : std::string(below(4000), '\n');
        return f;
    }

    // Builds an input that owes nothing to earlier runs. mutate also calls it and takes over a few
    // fields of the result. Each feature has its own chance, so many inputs combine only a few of
    // them.
    Input fresh() {
        Input in;
        // Repeated entries weight the choice: 6.22 comes up three times in fourteen. The minor
        // number is decimal, so {3, 30} is version 3.30.
        static const std::vector<std::pair<int, int>> versions = {
            {6, 22}, {6, 22}, {6, 22}, {6, 0}, {5, 0}, {5, 0}, {4, 1}, {3, 30}, {3, 10}, {3, 5}, {3, 0}, {2, 11}, {7, 10}, {10, 0}};
        const auto v = pick(versions);
        in.major = uint8_t(v.first);
        in.minor = uint8_t(v.second);
        if (chance(10) && in.major >= 5) {
            in.true_major = uint8_t(pick(std::vector<int>{5, 6, 7}));
            in.true_minor = uint8_t(below(30));
        }
        if (chance(5)) in.drdos = uint16_t(pick(std::vector<int>{0x1060, 0x1063, 0x1065, 0x1067, 0x1072}));
        in.kb = chance(70) ? 640 : pick(std::vector<unsigned>{64, 96, 128, 200, 256, 512, 639});
        if (chance(30)) {
            const uint32_t n = 1 + below(3);
            // The first region starts between C000h and CFF0h, in steps of 10h paragraphs, which
            // is 256 bytes.
            uint16_t seg = uint16_t(0xC000 + below(0x100) * 0x10);
            // Stopping at EF00h leaves at least 101h paragraphs below the ROM, so the clipping
            // can't bring a region under its smallest size of 20h. For example, a region at EE00h
            // that draws 500h paragraphs is cut to 200h.
            for (uint32_t i = 0; i < n && seg < 0xEF00; ++i) {
                // Upper memory ends below the ROM at F000h.
                const uint16_t paras = uint16_t(std::min<uint32_t>(0x20 + below(0x1000), 0xF000u - seg));
                in.umbs.push_back({seg, paras});
                // The gap of 10h to 20Fh paragraphs keeps the regions apart and in rising order.
                // The largest sum, F000h + 20Fh, still fits into 16 bits.
                seg = uint16_t(seg + paras + 0x10 + below(0x200));
            }
            in.umb_linked = chance(80);
        }
        if (chance(30)) {
            const uint32_t n = 1 + below(8);
            // Most blocks take up to 100h paragraphs, one in five up to 3000h. About half are
            // freed again once all have been taken, which leaves holes between the others.
            for (uint32_t i = 0; i < n; ++i) in.frags.push_back({uint16_t(1 + below(chance(20) ? 0x3000 : 0x100)), chance(50)});
        }
        // Up to 3Fh paragraphs are added to the chosen size, so neighbouring sizes are tried too.
        // The entry 0 gives a squeeze to almost nothing, or none at all when 0 is added.
        if (chance(15)) in.squeeze = uint16_t(pick(std::vector<int>{0, 0x10, 0x300, 0x316, 0x400, 0x600, 0x700, 0x900, 0x1000, 0x2000}) + below(0x40));
        in.break_on = chance(10);
        if (chance(8)) {
            in.startup_shell = true;
            // One text in five lacks the closing CR, so a reader of it meets the end without a
            // terminator.
            in.startup_text = (chance(50) ? "C:\\KESTRANE.COM " : "KESTRANE ") + line(6) + (chance(80) ? "\r" : "");
            if (chance(20)) in.startup_text += std::string(below(254), 'A');
        }
        in.args = line(6);
        // The length may pass 126 here; run_one cuts the tail to what DOS can hold.
        if (chance(10)) in.args += std::string(below(140), chance(50) ? 'A' : ' ');
        // The position may be any from before the first character to after the last, hence the +
        // 1. A CR is what ends a DOS command tail, so text behind it lies past the apparent end.
        if (chance(10)) in.args.insert(below(uint32_t(in.args.size()) + 1), 1, '\r');
        in.env = {"COMSPEC=C:\\COMMAND.COM"};
        // Besides usable paths the list has empty elements, drives without a folder, a name in
        // lower case and a PATH with no equals sign.
        if (chance(70)) in.env.push_back(pick(std::vector<std::string>{
            "PATH=C:\\BIN", "PATH=C:\\BIN;D:\\", "PATH=A:\\;C:\\BIN", "PATH=;;;", "PATH=C:\\NOSUCH;B:\\;C:\\BIN",
            "PATH=" + std::string(200, 'X'), "PATH=C:\\BIN;", "PATH", "path=C:\\BIN", "PATH=X:\\;D:"}));
        if (chance(50)) in.env.push_back(pick(std::vector<std::string>{
            "CONFIG=MENU1", "CONFIG=menu2", "CONFIG=", "CONFIG=OTHER", "CONFIG=" + std::string(40, 'M'),
            "CONFIG=ALL OTHERS", "CONFIG", "xCONFIG=MENU1"}));
        if (chance(5)) in.env.push_back("BIG=" + std::string(below(2) ? 32000 : 20000, 'B'));
        // The line may be empty or lack an equals sign, and an empty string is what marks the end
        // of a DOS environment.
        if (chance(10)) in.env.push_back(line(2));
        if (chance(5)) in.env_fault = 1;
        if (chance(40)) in.files["OPT.CFG"] = option_file();
        if (chance(10)) in.files["SUB\\DEEP.CFG"] = option_file();
        // C: is left out of the choice because KESTRANE.COM itself is loaded from there.
        if (chance(15)) in.not_ready.insert(pick(std::vector<char>{'A', 'B', 'D'}));
        const uint32_t nk = below(chance(30) ? 30 : 4);
        for (uint32_t i = 0; i < nk; ++i) in.keys.push_back(key());
        return in;
    }

    // Three keys in five come from the list, where Enter counts double; the others are characters,
    // control characters included.
    uint16_t key() {
        static const std::vector<uint16_t> keys = {kdos::key::ENTER, kdos::key::ENTER, kdos::key::ESC, kdos::key::F1,
                                                   kdos::key::F3, kdos::key::F5, kdos::key::BACKSPACE,
                                                   kdos::key::CTRL_C, 0x4B00, 0x4D00, 0x5300, 0x5200};
        if (chance(60)) return pick(keys);
        return kdos::key::of(any_char(true));
    }

    // Works on its own copy, so the corpus entry stays as it was. One to three changes are made,
    // and a later one may undo or build on an earlier one.
    Input mutate(Input in) {
        const uint32_t n = 1 + below(3);
        for (uint32_t i = 0; i < n; ++i) {
            // Twelve equally likely changes: the numbered cases and, for 11, the default. A case
            // added to the switch needs the bound raised, or it takes its share from the default.
            switch (below(12)) {
            case 0: {
                Input f = fresh();
                in.major = f.major, in.minor = f.minor, in.true_major = f.true_major, in.true_minor = f.true_minor;
                break;
            }
            case 1: in.args = mutate_text(in.args); break;
            case 2: in.args = line(6); break;
            case 3: {
                // The index operator creates a missing file as an empty one, so mutating an input
                // without option files can give it its first.
                auto& f = in.files[chance(80) ? "OPT.CFG" : "SUB\\DEEP.CFG"];
                f = chance(50) ? mutate_text(f) : option_file();
                break;
            }
            case 4: in.env = fresh().env; break;
            case 5: {
                Input f = fresh();
                // These fields are replaced together because they describe one memory layout: the
                // blocks and the squeeze make sense only against the amount of memory there is.
                in.kb = f.kb, in.umbs = f.umbs, in.umb_linked = f.umb_linked, in.frags = f.frags, in.squeeze = f.squeeze;
                break;
            }
            case 6: in.keys.push_back(key()); break;
            case 7: if (!in.keys.empty()) in.keys.erase(in.keys.begin() + below(uint32_t(in.keys.size()))); break;
            case 8: in.not_ready = fresh().not_ready; in.break_on = chance(10); break;
            case 9: {
                Input f = fresh();
                in.startup_shell = f.startup_shell || chance(20);
                in.startup_text = chance(50) ? mutate_text(in.startup_text) : f.startup_text;
                break;
            }
            // A set fault is always cleared; a clear one is set with a chance of 30 percent.
            case 10: in.env_fault = uint8_t(!in.env_fault && chance(30)); break;
            default: in.args += " " + word(); break;
            }
        }
        return in;
    }

    // Makes one to four edits at random places. The position may equal the length, which for an
    // insertion means the end; erasing and overwriting are clamped to the last byte and skipped
    // for an empty text.
    std::string mutate_text(std::string s) {
        const uint32_t n = 1 + below(4);
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t at = below(uint32_t(s.size()) + 1);
            switch (below(6)) {
            case 0: s.insert(at, 1, any_char(true)); break;
            case 1: if (!s.empty()) s.erase(std::min<size_t>(at, s.size() - 1), 1); break;
            case 2: s.insert(at, word()); break;
            case 3: s.insert(at, chance(50) ? "\r\n" : "\r"); break;
            case 4: if (!s.empty()) s[std::min<size_t>(at, s.size() - 1)] = char(below(256)); break;
            default: s.insert(at, std::string(below(130), 'W')); break;
            }
        }
        return s;
    }

private:
    std::mt19937_64 rng_;
};

// ---- the world a run sees -----------------------------------------------------------

void write(const fs::path& p, const std::string& data) {
    // Creates the folders on the way, so a file in a subfolder needs no preparation.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(data.data(), std::streamsize(data.size()));
}

// A one-page .EXE that ends with exit code 0, its stack pointer at `sp`.
std::string tiny_exe(uint16_t sp = 0x100) {
    // The header is 20h bytes, 2 paragraphs, and 5 bytes of code follow. The last-page field is
    // therefore 25h, with one page in all. SS, CS and IP stay zero, so the code starts right
    // behind the header and shares its segment with the stack.
    std::string f(0x20, '\0');
    f[0] = 'M', f[1] = 'Z', f[2] = 0x25, f[4] = 1, f[8] = 2;
    f[0x0A] = 0x10, f[0x0C] = 0x10;
    f[0x10] = char(sp & 0xFF), f[0x11] = char(sp >> 8);
    // The length is given because the code contains a zero byte, at which a plain string literal
    // would end. The same holds for the .COM files in World.
    return f + std::string("\xB8\x00\x4C\xCD\x21", 5);
}

// Host folders that stand in for the drives during the whole campaign. The process number in the
// name keeps campaigns running side by side apart. A run changes the option files; the programs
// are written once, here.
struct World {
    fs::path c, d;
    explicit World(const std::string& com) {
        const fs::path base = fs::temp_directory_path() / ("kfuzz." + std::to_string(::getpid()));
        c = base / "c";
        d = base / "d";
        fs::create_directories(c / "BIN");
        fs::create_directories(c / "SUB");
        fs::create_directories(d);
        // A folder may be left from a dead process that had the same number, so an existing copy
        // is replaced instead of raising an error.
        fs::copy_file(com, c / "KESTRANE.COM", fs::copy_options::overwrite_existing);
        const std::string exit0("\xB8\x00\x4C\xCD\x21", 5);
        write(c / "A.COM", exit0);
        write(c / "B.EXE", tiny_exe());
        write(c / "S.EXE", tiny_exe(0x0002));  // no room below its stack top
        write(c / "BIN" / "P.COM", exit0);
        write(d / "E.COM", exit0);
        write(c / "A.BAT", "@echo off\r\n");
        // Has the signature of an .EXE file and nothing of the header behind it.
        write(c / "BAD.EXE", "MZ");
    }
    ~World() {
        // The error code is taken and dropped so that a failed removal does not throw out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(c.parent_path(), ec);
    }
    // Both option files are removed first; otherwise an input without them would see those of the
    // run before and could not be replayed alone. A further file name in Input::files has to be
    // removed here too.
    void place(const Input& in) {
        std::error_code ec;
        fs::remove(c / "OPT.CFG", ec);
        fs::remove(c / "SUB" / "DEEP.CFG", ec);
        for (const auto& f : in.files) {
            std::string name = f.first;
            std::replace(name.begin(), name.end(), '\\', '/');
            write(c / name, f.second);
        }
    }
};

// ---- one run ----------------------------------------------------------------------

struct Coverage {
    kdos::ElfSymbols syms;
    // Indexed by the offset in the program's segment, so the 100h bytes of the PSP count and their
    // entries stay 0. It has `end` entries and gathers over the whole campaign.
    std::vector<uint8_t> hit;    // per offset in the image: code there ran
    // Sixteen bytes from offset 100h on, by which on_block recognizes the utility's code in
    // whatever segment it runs.
    std::vector<uint8_t> start;  // the image's first bytes
    uint32_t end = 0;
    // The campaign loop clears this before each run. An input that leaves it non-empty joins the
    // corpus.
    std::vector<uint32_t> fresh; // offsets first reached in this run
};

struct Probe {
    Coverage* cov;
    kdos::Machine* m;
    uint16_t last_cs = 0;
    bool last_ok = false;
    std::vector<uint8_t> seen{};  // this run's hits
    std::vector<uint32_t> recent{};  // --replay: the last blocks run (CS << 16 | IP)
    size_t next = 0;
};

void on_block(uc_struct* uc, uint64_t address, uint32_t size, void* user) {
    auto* p = static_cast<Probe*>(user);

    uint16_t cs = 0;
    uc_reg_read(uc, UC_X86_REG_CS, &cs);
    if (!p->recent.empty()) {
        // The offset is the linear address less CS * 16: with CS = 1000h and address 10123h the
        // entry is 10000123h. ROM blocks are recorded as well, since this comes before they are
        // filtered out.
        p->recent[p->next++ % p->recent.size()] = uint32_t(cs) << 16 | uint16_t(uint32_t(address) - (uint32_t(cs) << 4));
    }
    // Returning before the cached segment is touched means that a DOS call into the ROM and back
    // does not cause a new comparison.
    if (cs >= 0xF000) return;
    if (cs != p->last_cs) {
        uint8_t here[16];
        // The byte at 0103h is left out because it holds option flags, which the running program
        // changes. With CS = 1234h the sixteen bytes are read from 12440h.
        p->last_ok = uc_mem_read(uc, (uint32_t(cs) << 4) + 0x100, here, 16) == UC_ERR_OK &&
                     std::memcmp(here, p->cov->start.data(), 3) == 0 &&  // 0103h: OptionFlags
                     std::memcmp(here + 4, p->cov->start.data() + 4, 12) == 0;
        p->last_cs = cs;
    }
    if (!p->last_ok) return;
    const uint32_t off = uint32_t(address) - (uint32_t(cs) << 4);
    // Offsets below 100h lie in the PSP, and those from `end` on have no entry in `hit`; the index
    // below relies on both tests.
    if (off < 0x100 || off >= p->cov->end) return;
    // Every byte of the block ran (a block of unicorn's ends at the first
    // jump, so the bytes are those of the code's own basic blocks).
    const uint32_t end = std::min(off + size, p->cov->end);
    for (uint32_t i = off; i < end; ++i)
        if (!p->cov->hit[i]) {
            // An offset enters `fresh` only the first time in the campaign, so a block that was
            // seen before adds nothing to it.
            p->cov->hit[i] = 1;
            p->cov->fresh.push_back(i);
        }
}

// A kind of "skip" with an empty failure means that the run gave no verdict, and main leaves it
// out of the statistics. The kind groups failures for the totals; exit_code stays -1 when no exit
// code was obtained.
struct Outcome {
    std::string failure;  // empty: all invariants held
    std::string kind;
    int exit_code = -1;
    bool child = false;
};

// Takes blocks as the shell until about `leave` paragraphs stay free.
void squeeze(kdos::Machine& m, uint16_t leave) {
    // The number of rounds is bounded. Free memory may be in several pieces, and each round
    // shrinks the largest one left.
    for (int i = 0; i < 64; ++i) {
        uint16_t largest = 0;
        // A request for FFFFh paragraphs cannot be met, and is made for the size of the largest
        // free block that comes back with the refusal.
        m.dos_alloc(0xFFFF, &largest);
        if (largest <= leave) break;
        // With 9000h paragraphs free and 300h to leave, 8D00h are taken. The new block's header
        // costs one more, so 2FFh remain and the next round stops.
        const uint16_t take = uint16_t(largest - leave > 0 ? largest - leave : largest);
        // Bit 16 of the result marks a failed allocation; the segment is in the low 16 bits.
        if (m.dos_alloc(take, &largest) & 0x10000) break;
    }
}

// The owners a block may have once the run is over.
std::string stray_owner(const kdos::Machine& m) {
    for (const kdos::Mcb& b : m.mcbs()) {
        // Owner 0 marks a free block and 8 one of DOS itself. The shell's own blocks include those
        // that run_one took for it before the start.
        if (b.owner == 0 || b.owner == 8 || b.owner == m.shell_psp()) continue;
        // Such a block is owned by the PSP that it holds, and 10h paragraphs are the 256 bytes of
        // a bare PSP. A larger block that owns itself is reported.
        if (b.owner == b.block() && b.size == 0x10) continue;  // a fake stub stays
        char s[96];
        std::snprintf(s, sizeof s, "block %04X (size %04X) left to owner %04X", b.block(), b.size, b.owner);
        return s;
    }
    return "";
}

Outcome run_one(const Input& in, World& w, Coverage& cov, bool trace, uint64_t budget, unsigned history = 0) {
    Outcome out;
    kdos::Config cfg;
    cfg.dos_major = in.major;
    cfg.dos_minor = in.minor;
    cfg.true_major = in.true_major;
    cfg.true_minor = in.true_minor;
    cfg.drdos = in.drdos;
    cfg.conventional_kb = in.kb;
    cfg.umbs = in.umbs;
    cfg.umb_linked = in.umb_linked;
    cfg.drives['C'] = w.c.string();
    cfg.drives['D'] = w.d.string();
    cfg.drives['A'] = w.d.string();
    cfg.not_ready = in.not_ready;
    cfg.env = in.env;
    cfg.keys = in.keys;
    // With BREAK ON, DOS looks for Ctrl-C at every call, the shell's own
    // EXEC and 4Dh included, where it ends the shell itself: Ctrl-C is then
    // left out of the type-ahead.
    if (in.break_on)
        cfg.keys.erase(std::remove_if(cfg.keys.begin(), cfg.keys.end(), [](uint16_t k) { return (k & 0xFF) == 3; }),
                       cfg.keys.end());
    cfg.break_on = in.break_on;
    cfg.startup_shell = in.startup_shell;
    cfg.startup_text = in.startup_text;
    cfg.block_budget = budget;
    cfg.trace_dos = cfg.echo = trace;
    // Once the given keys are used up: Esc and Enter in turn (an empty
    // answer) for every read, none for a test of the keyboard (AH = 01h),
    // so that a flush of type-ahead ends; after 40 the input ends, which is
    // a failure only if the utility keeps asking.
    int extra = 0;
    kdos::Machine* mach = nullptr;
    cfg.key_source = [&extra, &mach]() -> int {
        if (mach && (mach->regs().ax() >> 8) == 0x01) return -1;
        if (++extra > 40) return -1;
        return extra % 2 ? kdos::key::ESC : kdos::key::ENTER;
    };
    w.place(in);

    std::unique_ptr<kdos::Machine> mp;
    try {
        mp = std::make_unique<kdos::Machine>(cfg);
    } catch (const std::exception& e) {
        out.kind = "skip";  // the machine refused the configuration
        return out;
    }
    kdos::Machine& m = *mp;
    mach = mp.get();
    if (!m.write_guard()) {
        out.kind = "setup";
        out.failure = "no write guard on the machine";
        return out;
    }
    // The guard and the routine names follow the image this campaign runs.
    m.attach_symbols(&cov.syms, cov.start);
    if (!m.write_guard()) {
        out.kind = "setup";
        out.failure = "no write guard on the machine";
        return out;
    }
    Probe probe{&cov, &m};
    probe.recent.assign(history, 0xFFFFFFFFu);
    uc_hook h = 0;
    uc_hook_add(m.engine(), &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&on_block), &probe, 1, 0);

    const std::string tail = in.args.size() > 126 ? in.args.substr(0, 126) : in.args;
    try {
        m.set_current_psp(m.shell_psp());
        std::vector<uint16_t> taken;
        for (const Frag& f : in.frags) {
            const uint32_t got = m.dos_alloc(f.paras);
            if (!(got & 0x10000)) taken.push_back(f.keep ? 0 : uint16_t(got));
        }
        if (in.squeeze) squeeze(m, in.squeeze);
        for (uint16_t s : taken)
            if (s) m.dos_free(s);
        // Stop at KESTRANE's first instruction.
        if (!m.start("C:\\KESTRANE.COM", tail)) {
            out.kind = "skip";
            return out;
        }
        const uint16_t kpsp = m.child_psp();
        if (in.env_fault) {
            const uint16_t env = m.read16(kpsp, 0x2C);
            if (env) {
                const uint16_t paras = m.read16(uint16_t(env - 1), 3);
                const std::vector<uint8_t> fill(size_t(paras) * 16, 'E');
                m.write(uint32_t(env) << 4, fill.data(), fill.size());
            }
        }
        out.child = m.run_to_loaded_child();
        if (out.child) {
            const kdos::Regs r = m.child_regs();
            const uint16_t psp = m.child_psp();
            const kdos::Far entry = m.last_exec();
            char s[200];
            // As DOS starts a program: AX = BX, FFh in AL or AH for an
            // invalid drive, CX 00FFh, DX the PSP, SI and DI the entry IP
            // and SP, BP 091Ch.
            const bool drives = (r.ax() & 0xFF) % 0xFF == 0 && (r.ax() >> 8) % 0xFF == 0;
            if (!drives || r.bx() != r.ax() || r.cx() != 0x00FF || r.dx() != psp || r.si() != entry.off ||
                r.di() != r.sp() || r.bp() != 0x091C || r.ds != psp || r.es != psp || r.cs != entry.seg ||
                r.ip() != entry.off) {
                std::snprintf(s, sizeof s,
                              "child PSP %04X started with AX=%04X BX=%04X CX=%04X DX=%04X SI=%04X DI=%04X BP=%04X "
                              "DS=%04X ES=%04X at %04X:%04X (entry %04X:%04X)",
                              psp, r.ax(), r.bx(), r.cx(), r.dx(), r.si(), r.di(), r.bp(), r.ds, r.es, r.cs, r.ip(),
                              entry.seg, entry.off);
                out.kind = "child registers";
                out.failure = s;
                return out;
            }
            m.mcbs();  // throws when the chain is broken
            // Whatever the child is (a text file loads as code too), it
            // ends at once with the exit code of the process that ended
            // before it (4Dh): KESTRANE's, which must be 0.
            m.write(entry.linear(), "\xB4\x4D\xCD\x21\xB4\x4C\xCD\x21", 8);
            const kdos::RunResult res = m.finish();
            out.exit_code = res.exit_code;
            if (res.exit_code != EXIT_LOADED) {
                out.kind = "exit code";
                out.failure = "a child started but KESTRANE ended with exit code " + std::to_string(res.exit_code);
                return out;
            }
        } else {
            const kdos::RunResult& res = m.result();
            if (res.exec_failed) {
                out.kind = "skip";
                return out;
            }
            out.exit_code = res.exit_code;
            if (res.exit_type != 0) {
                out.kind = "exit type";
                out.failure = "the utility ended with exit type " + std::to_string(res.exit_type);
                return out;
            }
            if (res.exit_code != EXIT_START_FAILED && res.exit_code != EXIT_NO_MEMORY && res.exit_code != EXIT_NOT_RUN) {
                out.kind = "exit code";
                out.failure = "exit code " + std::to_string(res.exit_code) + " without a child started";
                return out;
            }
        }
        m.mcbs();
        const std::string stray = stray_owner(m);
        if (!stray.empty()) {
            out.kind = "memory left behind";
            out.failure = stray + "\n" + m.mcb_dump();
            return out;
        }
    } catch (const kdos::MachineError& e) {
        const std::string what = e.what();
        out.failure = what;
        out.kind = what.find("write guard") != std::string::npos          ? "write guard"
                   : what.find("keyboard input exhausted") != std::string::npos ? "endless prompt"
                   : what.find("budget exhausted") != std::string::npos   ? "runaway"
                   : what.find("CPU exception") != std::string::npos      ? "CPU exception"
                   : what.find("MCB") != std::string::npos || what.find("chain") != std::string::npos ? "MCB chain"
                                                                         : "machine stop";
    } catch (const std::exception& e) {
        out.kind = "model error";
        out.failure = e.what();
    }
    if (history && !out.failure.empty()) {
        std::ostringstream o;
        o << "\nthe last blocks run, oldest first:";
        for (size_t i = 0; i < history; ++i) {
            const uint32_t b = probe.recent[(probe.next + i) % history];
            if (b == 0xFFFFFFFFu) continue;
            char t[16];
            std::snprintf(t, sizeof t, " %04X:%04X", b >> 16, b & 0xFFFF);
            o << t;
        }
        out.failure += o.str();
    }
    return out;
}

}  // namespace

// Ends with 0 when no run failed, 1 when one did, and 125 for a bad command line or an unreadable
// replay file, so a caller can tell failures from misuse.
int main(int argc, char** argv) {
    uint64_t seed = 1, runs = 1000;
    double seconds = 60;
    std::string com = KFUZZ_COM, elf = KFUZZ_ELF;
    bool quiet = false;
    unsigned show = 5;
    std::string cover_out;
    uint64_t budget = 60'000'000;  // translated blocks a run may take
    // Holds the run's number plus one, as runs count from 0 and 0 here means no trace. --trace-run
    // 0 stores 1, which matches the first run.
    uint64_t trace_run = 0;
    bool announce = false;  // each run's number on standard error before it starts
    std::string save_dir;   // every failing input saved there, one file each
    std::string replay;     // run this saved input once, traced
    unsigned history = 256; // blocks of code shown when a replayed run fails
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument after the current option and moves the loop index past it, so the
        // value is not read as an option itself.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kfuzz: %s needs a value\n", a.c_str());
                std::exit(125);
            }
            return argv[++i];
        };
        if (a == "--seed") seed = std::stoull(next());
        else if (a == "--runs") runs = std::stoull(next());
        else if (a == "--seconds") seconds = std::stod(next());
        else if (a == "--com") com = next();
        else if (a == "--elf") elf = next();
        else if (a == "--quiet") quiet = true;
        else if (a == "--coverage-out") cover_out = next();
        else if (a == "--trace-run") trace_run = std::stoull(next()) + 1;
        else if (a == "--budget") budget = std::stoull(next());
        else if (a == "--announce") announce = true;
        else if (a == "--save-failures") save_dir = next();
        else if (a == "--replay") replay = next();
        else if (a == "--history") history = unsigned(std::stoul(next()));
        else if (a == "--show-failures") show = unsigned(std::stoul(next()));
        else {
            std::fprintf(stderr,
                         "usage: kfuzz [--seed N] [--runs M] [--seconds S] [--com KESTRANE.COM --elf kestrane.elf] "
                         "[--quiet] [--show-failures K] [--coverage-out FILE] [--trace-run N] [--budget BLOCKS] [--announce] [--save-failures DIR] [--replay FILE [--history N]]\n");
            return 125;
        }
    }

    Coverage cov;
    cov.syms = kdos::ElfSymbols(elf);
    const kdos::ElfSymbols& syms = cov.syms;
    {
        std::ifstream f(com, std::ios::binary);
        const std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // The file may carry an MZ header, whose length in paragraphs is the word at offset 8;
        // bytes 02 00 there mean 32 bytes to skip. A file without the signature starts with its
        // code.
        const size_t header = file.size() > 0x1C && file[0] == 'M' && file[1] == 'Z' ? size_t(file[8] | (file[9] << 8)) * 16 : 0;
        cov.start.assign(file.begin() + long(header), file.begin() + long(header) + 16);
        // Used as an offset from the program's segment, like the offsets in on_block, so it
        // includes the 100h bytes of the PSP.
        cov.end = syms.value("__image_end");
        cov.hit.assign(cov.end, 0);
    }
    World world(com);
    if (!replay.empty()) {
        Input in;
        if (!load(replay, in)) {
            std::fprintf(stderr, "kfuzz: cannot read the input %s\n", replay.c_str());
            return 125;
        }
        std::printf("replay %s:\n%s", replay.c_str(), describe(in).c_str());
        // A replay is always traced and is the one place where block history is passed on.
        const Outcome o = run_one(in, world, cov, true, budget, history);
        std::printf("\nreplay: %s %s\n", o.failure.empty() ? "passed" : o.kind.c_str(), o.failure.c_str());
        return o.failure.empty() ? 0 : 1;
    }
    if (!save_dir.empty()) fs::create_directories(save_dir);
    Gen gen(seed);
    std::vector<Input> corpus;
    std::map<std::string, unsigned> failures, kinds;
    unsigned shown = 0, skipped = 0;
    uint64_t done = 0, children = 0;
    std::map<int, uint64_t> exits;
    const auto t0 = std::chrono::steady_clock::now();
    auto elapsed = [&]() { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    // Whichever limit is reached first ends the campaign. The time limit changes how many runs
    // there are, but not what a given run number means.
    for (; done < runs && elapsed() < seconds; ++done) {
        // One run in four starts afresh even with a full corpus, which keeps the inputs from
        // clustering around the early finds. The choice depends on the corpus, and so on the
        // coverage of all earlier runs: repeating run N needs the same seed and the same program.
        const Input in = corpus.empty() || gen.chance(25) ? gen.fresh() : gen.mutate(gen.pick(corpus));
        cov.fresh.clear();
        if (announce) std::fprintf(stderr, "kfuzz: run %llu\n", (unsigned long long)done);
        const bool trace = trace_run == done + 1;
        if (trace) std::printf("run %llu:\n%s", (unsigned long long)done, describe(in).c_str());
        const Outcome o = run_one(in, world, cov, trace, budget);
        // The runs before this one were needed to rebuild the corpus and the generator's state;
        // nothing after it is.
        if (trace) {
            std::printf("\nrun %llu: %s %s\n", (unsigned long long)done, o.kind.c_str(), o.failure.c_str());
            return 0;
        }
        // Still counts toward --runs, but enters neither the corpus nor the exit code table.
        if (o.kind == "skip") {
            ++skipped;
            continue;
        }
        // A failing input is kept as well when it reached new code, so variants of it are tried
        // later.
        if (!cov.fresh.empty()) corpus.push_back(in);
        if (o.child) ++children;
        if (o.exit_code >= 0) ++exits[o.exit_code];
        if (!o.failure.empty()) {
            ++kinds[o.kind];
            // One report per distinct first line.
            const std::string key = o.kind + ": " + o.failure.substr(0, o.failure.find('\n'));
            if (!save_dir.empty()) {
                // Seed and run number make the name; that number is also the one that --trace-run
                // takes.
                const fs::path f = fs::path(save_dir) / ("seed" + std::to_string(seed) + "-run" + std::to_string(done) + ".in");
                std::ofstream(f) << save(in);
            }
            // The count goes up for every repeat, as the increment stands ahead of the limit on
            // reports shown.
            if (failures[key]++ == 0 && shown < show) {
                ++shown;
                std::printf("FAILURE (run %llu) %s\n%s\n%s\n", (unsigned long long)done, o.kind.c_str(),
                            o.failure.c_str(), describe(in).c_str());
                std::fflush(stdout);  // kept if the process dies later
            }
        }
        if (!quiet && done % 1000 == 999)
            std::fprintf(stderr, "kfuzz: %llu runs, %zu corpus, %.0f s\n", (unsigned long long)done + 1, corpus.size(),
                         elapsed());
    }
    const double t = elapsed();
    size_t hit = 0;
    // The entries are 0 or 1, so their sum is the number of bytes that ran.
    for (uint8_t b : cov.hit) hit += b;
    std::printf("kfuzz: seed %llu, %llu runs in %.1f s (%.0f runs/s), %u skipped\n", (unsigned long long)seed,
                (unsigned long long)done, t, t > 0 ? double(done) / t : 0.0, skipped);
    std::printf("kfuzz: %llu children started; exit codes:", (unsigned long long)children);
    for (const auto& e : exits) std::printf(" %02X x%llu", e.first, (unsigned long long)e.second);
    std::printf("\nkfuzz: %zu bytes of the utility's code ran, corpus of %zu inputs\n", hit, corpus.size());
    if (!cover_out.empty()) {
        // Offsets that ran, one per line in hexadecimal, for fuzz/coverage.py.
        std::ofstream o(cover_out);
        for (uint32_t i = 0; i < cov.end; ++i)
            if (cov.hit[i]) o << std::hex << i << "\n";
    }
    unsigned total = 0;
    for (const auto& k : kinds) {
        std::printf("kfuzz: failures of kind %s: %u\n", k.first.c_str(), k.second);
        // Counts failing runs, repeats included, and not the distinct failures listed below.
        total += k.second;
    }
    for (const auto& f : failures) std::printf("kfuzz:   %ux %s\n", f.second, f.first.c_str());
    std::printf("kfuzz: %u failures\n", total);
    return total ? 1 : 0;
}
