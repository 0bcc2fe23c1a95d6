// kdos: runs a DOS program on the machine, the console on the terminal.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <vector>

#include "machine.h"

namespace {

const char* USAGE =
    "usage: kdos [options] PROGRAM [ARGS...]\n"
    "       kdos [options] --shell LINE [PROGRAM [ARGS...]]\n"
    "\n"
    "Runs a DOS program on a modelled PC with MS-DOS.  The current folder is\n"
    "drive C: and its current directory.  PROGRAM is a host path or a DOS\n"
    "path (C:\\DIR\\PROG.EXE); without an extension .COM, then .EXE is tried.\n"
    "A program outside every drive's folder brings its folder in as D: (or\n"
    "the next free letter).  ARGS, joined by blanks, are its command tail\n"
    "(with the blank before them at most 126 characters).  The console is the\n"
    "terminal; the DOS exit code becomes kdos's exit code.\n"
    "\n"
    "Keys: in a terminal, each key as it is pressed; Ctrl-C stops kdos (exit\n"
    "status 130).  From a pipe or a file, each byte is one key, in order (LF\n"
    "or CR LF is Enter), typed when the program waits for a key: when it reads\n"
    "one, or when it tests for one a second time in a row without finding one\n"
    "(so that a flush of type-ahead before a prompt does not eat them).  After\n"
    "the last byte comes one Enter; a program that waits for a key after that\n"
    "ends the run: \"keyboard input exhausted\", exit status 124.\n"
    "\n"
    "options:\n"
    "  --drive X=DIR      make host folder DIR drive X: (repeatable)\n"
    "  --cd X=PATH        current directory of drive X: (DOS form)\n"
    "  --empty X          drive X: exists but holds no disk (INT 24h)\n"
    "  --dos MAJOR.MINOR  DOS version reported by INT 21h 30h (default 6.22);\n"
    "                     MINOR as versions are written: 3.3 = 3.30, 4.01\n"
    "  --true-dos M.N     true version for 3306h (default: the reported one)\n"
    "  --drdos HEX        act as DR-DOS; 4452h returns HEX (1 to FFFF)\n"
    "  --env NAME=VALUE   add an environment string (repeatable; the whole\n"
    "                     environment at most 32 KB)\n"
    "  --memory KB        conventional memory, 64 to 640 (default 640)\n"
    "  --umb SEG:PARAS    an upper memory block region, both in hex; SEG at or\n"
    "                     above the top of conventional memory, PARAS at least\n"
    "                     2, the region below the ROM at F000h (repeatable, in\n"
    "                     ascending order, not overlapping)\n"
    "  --shell LINE       start the program as DOS's start-up starts the command\n"
    "                     interpreter: its parent has no environment, and the\n"
    "                     CONFIG.SYS line LINE (\"SHELL=C:\\KESTRANE.COM /R HELLO\";\n"
    "                     \"SHELL=\" may be left out) lies in memory below the\n"
    "                     parent as DOS keeps it: after a line feed, S, the\n"
    "                     path, a zero byte, the arguments and CR.  At most 255\n"
    "                     characters, no control characters, and the path's\n"
    "                     file name must be PROGRAM's.  Without PROGRAM the\n"
    "                     line's path and arguments are the program and its\n"
    "                     command tail\n"
    "  --budget N         stop the run as a runaway after N translated blocks\n"
    "                     of code (default: no limit; 0 is no limit)\n"
    "  --stdin FILE       the program's standard input reads FILE, as after\n"
    "                     \"< FILE\" (BIOS keys, INT 16h, still come from kdos's\n"
    "                     own input)\n"
    "  --stdout FILE      its standard output goes to FILE (created or emptied),\n"
    "                     as after \"> FILE\"\n"
    "  --trace            log every INT 21h call, and the other software\n"
    "                     interrupts from 10h up, to standard error\n"
    "  --mcb              print the MCB chain to standard error at the end\n"
    "  --help             this text\n"
    "\n"
    "What runs: real-mode DOS programs that use DOS, the BIOS keyboard and\n"
    "text output through DOS or INT 10h/29h.  There is no screen memory, no\n"
    "timer or other hardware interrupt (the clock runs on executed code), no\n"
    "XMS, EMS, DPMI or VCPI and no network.\n"
    "\n"
    "exit status: the program's exit code; 124 when the machine stopped with an\n"
    "error (runaway, invalid opcode or other CPU exception, keyboard input\n"
    "exhausted, ...); 125 for a usage error; 126 when the program asked for\n"
    "what the machine does not model (\"kdos: DPMI is not modelled (INT 2Fh\n"
    "1687h)\", VCPI); 127 when DOS could not load the program; 130 after\n"
    "Ctrl-C.\n";

int usage_error(const std::string& msg) {
    std::cerr << "kdos: " << msg << "\n(kdos --help for usage)\n";
    return 125;
}

std::string real(const std::string& p) {
    char buf[PATH_MAX];
    return realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

bool is_dir(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool is_file(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(uint8_t(c)));
    return s;
}

// The host file for a program name, matched without regard to case as DOS
// sees the folder; without an extension .COM, then .EXE.
std::string find_program(const std::string& prog) {
    const size_t slash = prog.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : prog.substr(0, slash);
    const std::string base = slash == std::string::npos ? prog : prog.substr(slash + 1);
    const bool has_ext = base.find('.') != std::string::npos;
    std::vector<std::string> wanted;
    if (has_ext) wanted = {upper(base)};
    else wanted = {upper(base) + ".COM", upper(base) + ".EXE"};
    for (const std::string& w : wanted) {
        if (DIR* d = opendir(dir.c_str())) {
            std::string hit;
            while (dirent* e = readdir(d))
                if (upper(e->d_name) == w) { hit = e->d_name; break; }
            closedir(d);
            if (!hit.empty() && is_file(dir + "/" + hit)) return dir + "/" + hit;
        }
    }
    return "";
}

// The file name at the end of a DOS path, in upper case.
std::string dos_file_name(const std::string& path) {
    const size_t cut = path.find_last_of("\\:");
    return upper(cut == std::string::npos ? path : path.substr(cut + 1));
}

// ---- option values ---------------------------------------------------------

// A whole number written in `base` (10 or 16), digits only, at most `max`.
bool number(const std::string& s, unsigned base, uint64_t max, uint64_t* out) {
    if (s.empty()) return false;
    uint64_t v = 0;
    for (char c : s) {
        const unsigned d = std::isdigit(uint8_t(c)) ? unsigned(c - '0')
                           : std::isxdigit(uint8_t(c)) ? unsigned(std::toupper(uint8_t(c)) - 'A' + 10)
                                                       : base;
        if (d >= base || d > max || v > (max - d) / base) return false;
        v = v * base + d;
    }
    *out = v;
    return true;
}

// MAJOR.MINOR as DOS versions are written: the minor part counts
// hundredths, so 3.3 is 3.30 (minor 30) and 4.01 is minor 1.
bool version(const std::string& s, uint8_t* major, uint8_t* minor) {
    const size_t dot = s.find('.');
    if (dot == std::string::npos) return false;
    const std::string hundredths = s.substr(dot + 1);
    uint64_t maj = 0, min = 0;
    if (!number(s.substr(0, dot), 10, 255, &maj) || hundredths.size() > 2 || !number(hundredths, 10, 99, &min))
        return false;
    *major = uint8_t(maj);
    *minor = uint8_t(hundredths.size() == 1 ? min * 10 : min);
    return true;
}

// A drive letter, with or without its colon.
bool drive_letter(const std::string& s, char* out) {
    if (s.empty() || s.size() > 2 || !std::isalpha(uint8_t(s[0])) || (s.size() == 2 && s[1] != ':')) return false;
    *out = char(std::toupper(uint8_t(s[0])));
    return true;
}

// The CONFIG.SYS line of --shell: "SHELL=PATH ARGS", "SHELL=" optional.
struct ShellLine {
    std::string path, args;
    // As DOS's start-up keeps the line: after a line feed, the command's
    // letter S, the path, a zero byte, then the arguments and CR.
    std::string in_memory() const {
        return "\nS" + path + std::string(1, '\0') + (args.empty() ? "" : " " + args) + "\r";
    }
};

// An empty string, or why the line cannot be used.
std::string parse_shell_line(const std::string& text, ShellLine* line) {
    if (text.size() > 255) return "the --shell line is longer than 255 characters";
    for (char c : text)
        if ((uint8_t(c) < 0x20 && c != '\t') || uint8_t(c) == 0x7F)
            return "the --shell line holds a control character; it is one CONFIG.SYS line";
    auto blank = [&](size_t i) { return i < text.size() && (text[i] == ' ' || text[i] == '\t'); };
    size_t i = 0;
    while (blank(i)) ++i;
    if (upper(text.substr(i, 5)) == "SHELL") {
        size_t j = i + 5;
        while (blank(j)) ++j;
        if (j < text.size() && text[j] == '=') {
            i = j + 1;
            while (blank(i)) ++i;
        }
    }
    size_t end = i;
    while (end < text.size() && !blank(end)) ++end;
    line->path = text.substr(i, end - i);
    while (blank(end)) ++end;
    line->args = text.substr(end);
    if (line->path.empty()) return "the --shell line names no program";
    for (char c : line->path)
        if (std::strchr("\"*+,;<=>?[]|", c))
            return "the --shell line's path " + line->path + " holds '" + std::string(1, c) +
                   "', which a DOS path cannot";
    return "";
}

// The upper memory regions in the order the machine links them: each at or
// above the top of conventional memory, after the one before it, below the
// ROM.  An empty string, or what is wrong.
std::string check_umbs(const kdos::Config& cfg) {
    uint32_t next = cfg.conventional_kb * 64;  // the lowest segment a region may start at
    for (const kdos::UmbRegion& u : cfg.umbs) {
        char text[40];
        std::snprintf(text, sizeof text, "--umb %X:%X", u.seg, u.paras);
        if (u.seg < next)
            return std::string(text) + (next == cfg.conventional_kb * 64
                                            ? " starts below the top of conventional memory"
                                            : " starts inside the region before it (give them in ascending order)");
        if (u.paras < 2) return std::string(text) + ": a region needs at least 2 paragraphs";
        if (uint32_t(u.seg) + u.paras > kdos::Machine::ROM_SEG)
            return std::string(text) + " reaches into the ROM at F000h";
        next = uint32_t(u.seg) + u.paras;
    }
    return "";
}

// DOS's limit for an environment: 32 KB, its strings with their zeros and
// the final zero.
constexpr size_t ENVIRONMENT_MAX = 32768;
constexpr size_t TAIL_MAX = 126;

// ---- keys -----------------------------------------------------------------

// The terminal in raw mode while a program runs.  Ctrl-C stays the
// terminal's interrupt signal, so that it stops kdos even while a program
// never asks for a key; the other control keys (Ctrl-Z, Ctrl-\, Ctrl-S,
// Ctrl-Q, Ctrl-V, ...) reach DOS as keys.
termios saved_tty;
volatile sig_atomic_t tty_raw = 0;

void restore_terminal() {
    if (tty_raw) {
        tcsetattr(0, TCSANOW, &saved_tty);
        tty_raw = 0;
    }
}

bool raw_terminal() {
    termios t = saved_tty;
    t.c_lflag &= ~tcflag_t(ICANON | ECHO | IEXTEN);
    t.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR | IXON);
    t.c_cc[VQUIT] = _POSIX_VDISABLE;
    t.c_cc[VSUSP] = _POSIX_VDISABLE;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tty_raw = 1;  // before the change, so that a signal now puts it back
    if (tcsetattr(0, TCSANOW, &t) == 0) return true;
    tty_raw = 0;
    return false;
}

void on_interrupt(int) {
    restore_terminal();
    static const char msg[] = "\nkdos: stopped by Ctrl-C\n";
    if (write(2, msg, sizeof msg - 1) < 0) {}
    _exit(130);
}

// Signals that end the process: the terminal back first, then the signal's
// own action (the handler is reset on entry and the signal not blocked).
void on_fatal(int sig) {
    restore_terminal();
    raise(sig);
}

// A stop (kill -TSTP): the terminal as it was while stopped, raw again after.
void on_stop(int) {
    const bool was_raw = tty_raw;
    restore_terminal();
    signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
    signal(SIGTSTP, on_stop);
    if (was_raw) raw_terminal();
}

void install_signal_handlers() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_interrupt;
    sigaction(SIGINT, &sa, nullptr);
    sa.sa_handler = on_fatal;
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int sig : {SIGHUP, SIGTERM, SIGQUIT, SIGPIPE, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        sigaction(sig, &sa, nullptr);
    sa.sa_handler = on_stop;
    sa.sa_flags = SA_NODEFER;
    sigaction(SIGTSTP, &sa, nullptr);
    std::atexit(restore_terminal);
}

// Bytes read after an ESC that began no sequence of ours: they are keys of
// their own, typed (or pasted) right after the Esc.
std::deque<int> unread_bytes;

// One byte from the terminal, waiting at most wait_ms (-1: for ever).  A
// signal that interrupts the wait (a stop and a continue) does not end it.
int terminal_byte(int wait_ms) {
    if (!unread_bytes.empty()) {
        const int c = unread_bytes.front();
        unread_bytes.pop_front();
        return c;
    }
    pollfd p{0, POLLIN, 0};
    int ready;
    while ((ready = poll(&p, 1, wait_ms)) < 0 && errno == EINTR) {}
    if (ready <= 0) return -1;
    unsigned char c;
    ssize_t got;
    while ((got = read(0, &c, 1)) < 0 && errno == EINTR) {}
    return got == 1 ? c : -1;
}

// A key from the terminal as a BIOS keystroke: the escape sequences of
// F1-F5 and the arrows become their keys, DEL becomes Backspace.  A test
// for a key does not wait.
int terminal_key(bool wait) {
    const int c = terminal_byte(wait ? -1 : 0);
    if (c < 0) return -1;
    if (c == 0x7F) return kdos::key::BACKSPACE;
    if (c == '\r' || c == '\n') return kdos::key::ENTER;
    if (c != 0x1B) return kdos::key::of(char(c));
    const int c1 = terminal_byte(30);
    if (c1 < 0) return kdos::key::ESC;
    if (c1 != 'O' && c1 != '[') {
        unread_bytes.push_back(c1);
        return kdos::key::ESC;
    }
    const int c2 = terminal_byte(30);
    if (c2 < 0) {
        unread_bytes.push_back(c1);
        return kdos::key::ESC;
    }
    // ESC O P..S (F1-F4), ESC [ 1 5 ~ (F5), ESC [ A..D (arrows)
    if (c1 == 'O' && c2 >= 'P' && c2 <= 'S') return (0x3B + (c2 - 'P')) << 8;
    if (c1 == '[') {
        if (c2 == 'C') return 0x4D00;
        if (c2 == 'D') return 0x4B00;
        if (c2 == 'A') return 0x4800;
        if (c2 == 'B') return 0x5000;
        std::string seq(1, char(c2));
        while (seq.back() != '~' && seq.size() < 6) {
            const int c3 = terminal_byte(30);
            if (c3 < 0) break;
            seq += char(c3);
        }
        if (seq == "11~") return kdos::key::F1;
        if (seq == "13~") return kdos::key::F3;
        if (seq == "15~") return kdos::key::F5;
    }
    return kdos::key::ESC;
}

// Keys from a pipe or a file: one byte is one key (LF or CR LF is Enter),
// typed when the program waits for a key.  A read waits; so does a test
// for a key that follows a test which found none, as in a loop that polls.
// A single test finds no key, so that a program emptying its type-ahead
// before a prompt does not throw the answers away.  After the last byte
// comes one Enter; waiting for a key after that ends the run.
struct PipedKeys {
    const kdos::Machine* machine = nullptr;
    bool tested = false;     // the last question was a test that got no key
    bool ended = false;      // the input has ended and its Enter is given
    bool exhausted = false;  // a key was awaited after that

    int next() {
        const bool wait = machine->key_awaited();
        if (!wait && !tested) {
            tested = true;
            return -1;
        }
        tested = false;
        const int c = std::getchar();
        if (c == '\r') {
            const int lf = std::getchar();
            if (lf != '\n' && lf != EOF) std::ungetc(lf, stdin);
            return kdos::key::ENTER;
        }
        if (c != EOF) return kdos::key::of(char(c));
        if (!ended) {
            ended = true;
            return kdos::key::ENTER;
        }
        exhausted = true;
        if (wait) return -1;  // the machine stops the run, naming the reader
        throw kdos::MachineError("keyboard input exhausted: the program keeps testing for a key");
    }
};

// ---- the run, step by step ----------------------------------------------

// What the command line asks for.
struct Request {
    kdos::Config cfg;
    bool show_mcbs = false;
    bool shell = false;
    ShellLine shell_line;
    std::string prog, args;  // the program as given, its command tail
};

// A step's outcome: go on, or end kdos with `status`.
struct Step {
    bool done = false;
    int status = 0;
    static Step next() { return Step{}; }
    static Step end(int status) { return Step{true, status}; }
};

// The options, up to the program's name.  `*i` is left at the first
// argument after them.
Step parse_options(int argc, char** argv, int* i, Request* rq) {
    kdos::Config& cfg = rq->cfg;
    auto value = [&](const char* opt) -> std::string {
        if (*i + 1 >= argc) throw std::runtime_error(std::string(opt) + " needs a value");
        return argv[++*i];
    };
    auto usage = [](const std::string& msg) { return Step::end(usage_error(msg)); };
    try {
        for (; *i < argc && argv[*i][0] == '-' && argv[*i][1] == '-'; ++*i) {
            const std::string a = argv[*i];
            if (a == "--help") { std::cout << USAGE; return Step::end(0); }
            if (a == "--drive") {
                const std::string v = value("--drive");
                char letter = 0;
                if (v.size() < 3 || v[1] != '=' || !drive_letter(v.substr(0, 1), &letter))
                    return usage("--drive wants X=DIR, not '" + v + "'");
                const std::string dir = v.substr(2);
                if (!is_dir(dir)) return usage("no such folder: " + dir);
                cfg.drives[letter] = real(dir);
            } else if (a == "--cd") {
                const std::string v = value("--cd");
                char letter = 0;
                if (v.size() < 2 || v[1] != '=' || !drive_letter(v.substr(0, 1), &letter))
                    return usage("--cd wants X=PATH, not '" + v + "'");
                cfg.current_dir[letter] = v.substr(2);
            } else if (a == "--empty") {
                const std::string v = value("--empty");
                char letter = 0;
                if (!drive_letter(v, &letter)) return usage("--empty wants a drive letter, not '" + v + "'");
                cfg.not_ready.insert(letter);
            } else if (a == "--dos" || a == "--true-dos") {
                const std::string v = value(a.c_str());
                uint8_t maj = 0, min = 0;
                if (!version(v, &maj, &min))
                    return usage(a + " wants MAJOR.MINOR (such as 3.30 or 6.22), not '" + v + "'");
                if (a == "--dos") { cfg.dos_major = maj; cfg.dos_minor = min; }
                else { cfg.true_major = maj; cfg.true_minor = min; }
            } else if (a == "--drdos") {
                const std::string v = value("--drdos");
                uint64_t word = 0;
                if (!number(v, 16, 0xFFFF, &word) || word == 0)
                    return usage("--drdos wants a version word in hex, 1 to FFFF, not '" + v + "'");
                cfg.drdos = uint16_t(word);
            } else if (a == "--env") {
                const std::string v = value("--env");
                if (v.find('=') == std::string::npos || v[0] == '=')
                    return usage("--env wants NAME=VALUE, not '" + v + "'");
                cfg.env.push_back(v);
            } else if (a == "--memory") {
                const std::string v = value("--memory");
                uint64_t kb = 0;
                if (!number(v, 10, 640, &kb) || kb < 64)
                    return usage("--memory wants a size in KB, 64 to 640, not '" + v + "'");
                cfg.conventional_kb = unsigned(kb);
            } else if (a == "--umb") {
                const std::string v = value("--umb");
                const size_t colon = v.find(':');
                uint64_t seg = 0, paras = 0;
                if (colon == std::string::npos || !number(v.substr(0, colon), 16, 0xFFFF, &seg) ||
                    !number(v.substr(colon + 1), 16, 0xFFFF, &paras))
                    return usage("--umb wants SEG:PARAS in hex, not '" + v + "'");
                cfg.umbs.push_back(kdos::UmbRegion{uint16_t(seg), uint16_t(paras)});
            } else if (a == "--shell") {
                const std::string why = parse_shell_line(value("--shell"), &rq->shell_line);
                if (!why.empty()) return usage(why);
                rq->shell = true;
            } else if (a == "--stdin" || a == "--stdout") {
                const std::string v = value(a.c_str());
                if (a == "--stdin" && !is_file(v)) return usage("no such file: " + v);
                (a == "--stdin" ? cfg.stdin_file : cfg.stdout_file) = v;
            } else if (a == "--trace") {
                cfg.trace_dos = true;
            } else if (a == "--mcb") {
                rq->show_mcbs = true;
            } else if (a == "--budget") {
                const std::string v = value("--budget");
                if (!number(v, 10, UINT64_MAX, &cfg.block_budget))
                    return usage("--budget wants a number of blocks, not '" + v + "'");
            } else {
                return usage("unknown option " + a);
            }
        }
    } catch (const std::exception& e) {
        return usage(e.what());
    }
    return Step::next();
}

// The program and its command tail: from the arguments after the options,
// or from the start-up line without them; and what the options say
// together (upper memory, the environment's size, the tail's length).
Step check_request(int argc, char** argv, int i, Request* rq) {
    kdos::Config& cfg = rq->cfg;
    const std::string umbs_wrong = check_umbs(cfg);
    if (!umbs_wrong.empty()) return Step::end(usage_error(umbs_wrong));
    size_t environment = 1;
    for (const std::string& s : cfg.env) environment += s.size() + 1;
    if (environment > ENVIRONMENT_MAX)
        return Step::end(usage_error("the environment would take " + std::to_string(environment) +
                                     " bytes; DOS allows 32 KB"));
    if (i < argc) {
        rq->prog = argv[i++];
        for (; i < argc; ++i) rq->args += (rq->args.empty() ? "" : " ") + std::string(argv[i]);
    } else if (rq->shell) {
        rq->prog = rq->shell_line.path;
        rq->args = rq->shell_line.args;
    } else {
        return Step::end(usage_error("no program given"));
    }
    // The tail is a blank, then the arguments.
    if (!rq->args.empty() && rq->args.size() + 1 > TAIL_MAX)
        return Step::end(usage_error("the command tail (a blank, then ARGS) would take " +
                                     std::to_string(rq->args.size() + 1) + " characters; DOS holds 126"));
    if (rq->shell) {
        cfg.startup_shell = true;
        cfg.startup_text = rq->shell_line.in_memory();
    }
    return Step::next();
}

// The drives and the program as a DOS path: C: is the current folder; a
// host path outside every drive brings its folder in as the next free
// letter.
Step locate_program(Request* rq, std::string* dos) {
    kdos::Config& cfg = rq->cfg;
    const std::string& prog = rq->prog;
    const std::string cwd = real(".");
    if (!cfg.drives.count('C')) cfg.drives['C'] = cwd;
    // A DOS path with a drive or from the root goes to DOS as it is; a
    // relative one (.\PROG) is found from the current folder as a host
    // path is, with .COM, then .EXE when it has no extension, as the shell
    // finds a command.
    const bool relative_dos = prog.find('\\') != std::string::npos && prog[0] != '\\' &&
                              !(prog.size() > 1 && prog[1] == ':');
    if (!relative_dos && (prog.find('\\') != std::string::npos || (prog.size() > 1 && prog[1] == ':'))) {
        *dos = prog;
    } else {
        std::string as_host = prog;
        if (relative_dos) std::replace(as_host.begin(), as_host.end(), '\\', '/');
        std::string host = find_program(as_host);
        if (host.empty()) { std::cerr << "kdos: no such program: " << prog << "\n"; return Step::end(127); }
        const std::string full = real(host);
        // Find the drive whose folder holds it; the current drive first.
        char letter = 0;
        std::string rest;
        for (const auto& [l, d] : cfg.drives) {
            const std::string root = real(d);
            if (!root.empty() && full.compare(0, root.size(), root) == 0 &&
                (full.size() == root.size() || full[root.size()] == '/')) {
                if (!letter || l == cfg.current_drive) { letter = l; rest = full.substr(root.size()); }
            }
        }
        if (!letter) {
            // A program outside every drive: its folder becomes the first
            // free drive letter after C:.
            const size_t slash = full.find_last_of('/');
            for (char l = 'D'; l <= 'Z' && !letter; ++l)
                if (!cfg.drives.count(l)) letter = l;
            if (!letter) {
                std::cerr << "kdos: " << prog << " is not inside any drive's folder (use --drive)\n";
                return Step::end(125);
            }
            cfg.drives[letter] = full.substr(0, slash);
            rest = full.substr(slash);
        }
        for (char& c : rest) c = c == '/' ? '\\' : char(std::toupper(uint8_t(c)));
        *dos = std::string(1, letter) + ":" + (rest.empty() ? "\\" : rest);
    }
    // DOS's start-up runs the program its SHELL= line names.
    if (rq->shell && dos_file_name(rq->shell_line.path) != dos_file_name(*dos))
        return Step::end(usage_error("the --shell line names " + dos_file_name(rq->shell_line.path) +
                                     ", but the program is " + dos_file_name(*dos)));
    return Step::next();
}

// Exit status when the program needs what the machine does not model.
constexpr int NOT_MODELLED = 126;

// Runs the program on a machine with the keys from the terminal or from
// standard input, and reports how it ended: the DOS exit code, or one of
// kdos's own statuses with a message.
int run_program(Request* rq, const std::string& dos) {
    kdos::Config& cfg = rq->cfg;
    install_signal_handlers();
    const kdos::Machine* running = nullptr;
    PipedKeys piped;
    if (isatty(0) && tcgetattr(0, &saved_tty) == 0 && raw_terminal())
        cfg.key_source = [&running]() { return terminal_key(running->key_awaited()); };
    else
        cfg.key_source = [&piped]() { return piped.next(); };
    try {
        kdos::Machine m(cfg);
        running = piped.machine = &m;
        struct Dump {
            kdos::Machine& m; bool on;
            ~Dump() { if (on) std::cerr << "MCB chain:\n" << m.mcb_dump(); }
        } dump{m, rq->show_mcbs};
        const kdos::RunResult r = m.run(dos, rq->args);
        restore_terminal();
        if (r.exec_failed) {
            std::cerr << "kdos: DOS could not load " << dos << ": error " << r.exec_error
                      << (r.exec_error == 2 ? " (file not found)" : r.exec_error == 3 ? " (path not found)"
                          : r.exec_error == 8 ? " (not enough memory)" : r.exec_error == 11 ? " (invalid format)" : "")
                      << "\n";
            return 127;
        }
        return r.exit_code;
    } catch (const kdos::NotModelled& e) {
        restore_terminal();
        std::cout.flush();
        std::cerr << "\nkdos: " << e.what() << "\n";
        return NOT_MODELLED;
    } catch (const std::exception& e) {
        restore_terminal();
        std::cout.flush();
        std::cerr << "\nkdos: " << e.what() << "\n";
        if (piped.exhausted)
            std::cerr << "kdos: standard input has ended (one Enter followed its last key)\n";
        return 124;
    }
}

}  // namespace

int main(int argc, char** argv) {
    Request rq;
    rq.cfg.echo = true;
    rq.cfg.block_budget = 0;  // a user's program runs as long as it likes
    int i = 1;
    std::string dos;
    Step step = parse_options(argc, argv, &i, &rq);
    if (!step.done) step = check_request(argc, argv, i, &rq);
    if (!step.done) step = locate_program(&rq, &dos);
    if (step.done) return step.status;
    return run_program(&rq, dos);
}
