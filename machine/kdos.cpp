// kdos: runs a DOS program on the machine, the console on the terminal.
#include <dirent.h>
#include <poll.h>
#include <termios.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "machine.h"

namespace {

const char* USAGE =
    "usage: kdos [options] PROGRAM [ARGS...]\n"
    "\n"
    "Runs a DOS program on a modelled PC with MS-DOS.  The current folder is\n"
    "drive C: and its current directory.  PROGRAM is a host path or a DOS\n"
    "path (C:\\DIR\\PROG.EXE); without an extension .COM, then .EXE is tried.\n"
    "A program outside every drive's folder brings its folder in as D: (or\n"
    "the next free letter).\n"
    "The console is the terminal; keys come from standard input.  The DOS\n"
    "exit code becomes kdos's exit code.\n"
    "\n"
    "options:\n"
    "  --drive X=DIR      make host folder DIR drive X: (repeatable)\n"
    "  --cd X=PATH        current directory of drive X: (DOS form)\n"
    "  --empty X          drive X: exists but holds no disk (INT 24h)\n"
    "  --dos MAJOR.MINOR  DOS version reported by INT 21h 30h (default 6.22)\n"
    "  --true-dos M.N     true version for 3306h (default: the reported one)\n"
    "  --drdos HEX        act as DR-DOS; 4452h returns HEX\n"
    "  --env NAME=VALUE   add an environment string (repeatable)\n"
    "  --memory KB        conventional memory (default 640)\n"
    "  --umb SEG:PARAS    an upper memory block region (hex, repeatable)\n"
    "  --shell TEXT       start-up mode: no parent environment, TEXT below the\n"
    "                     parent's PSP (\\n, \\r and \\0 are understood)\n"
    "  --budget N         translated blocks before a run counts as a runaway\n"
    "  --trace            log every INT 21h call to standard error\n"
    "  --mcb              print the MCB chain to standard error at the end\n"
    "  --help             this text\n"
    "\n"
    "exit status: the program's exit code; 124 when the machine stopped with an\n"
    "error (runaway, invalid opcode, ...); 125 for a usage error; 127 when DOS\n"
    "could not load the program.\n";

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

std::string unescape(const std::string& s) {
    std::string o;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == 'n' || s[i + 1] == 'r' || s[i + 1] == '0')) {
            ++i;
            o += s[i] == 'n' ? '\n' : s[i] == 'r' ? '\r' : '\0';
        } else {
            o += s[i];
        }
    }
    return o;
}

// Keys from a terminal: raw bytes, so that a key counts at once and Ctrl-C
// reaches DOS; the escape sequences of F1-F5 and the arrows become their
// BIOS keystrokes, DEL becomes Backspace.
struct Terminal {
    bool raw = false;
    termios saved {};
    Terminal() {
        if (!isatty(0) || tcgetattr(0, &saved) != 0) return;
        termios t = saved;
        t.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG);
        t.c_iflag &= ~tcflag_t(ICRNL);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        raw = tcsetattr(0, TCSANOW, &t) == 0;
    }
    ~Terminal() {
        if (raw) tcsetattr(0, TCSANOW, &saved);
    }
    static int byte(int wait_ms) {
        if (wait_ms >= 0) {
            pollfd p{0, POLLIN, 0};
            if (poll(&p, 1, wait_ms) <= 0) return -1;
        }
        unsigned char c;
        return read(0, &c, 1) == 1 ? c : -1;
    }
    static int next() {
        const int c = byte(-1);
        if (c < 0) return -1;
        if (c == 0x7F) return kdos::key::BACKSPACE;
        if (c == '\r' || c == '\n') return kdos::key::ENTER;
        if (c != 0x1B) return kdos::key::of(char(c));
        const int c1 = byte(30);
        if (c1 < 0) return kdos::key::ESC;
        const int c2 = byte(30);
        // ESC O P..S (F1-F4), ESC [ 1 5 ~ (F5), ESC [ A..D (arrows)
        if (c1 == 'O' && c2 >= 'P' && c2 <= 'S') return (0x3B + (c2 - 'P')) << 8;
        if (c1 == '[') {
            if (c2 == 'C') return 0x4D00;
            if (c2 == 'D') return 0x4B00;
            if (c2 == 'A') return 0x4800;
            if (c2 == 'B') return 0x5000;
            std::string seq(1, char(c2));
            while (seq.back() != '~' && seq.size() < 6) {
                const int c3 = byte(30);
                if (c3 < 0) break;
                seq += char(c3);
            }
            if (seq == "11~") return kdos::key::F1;
            if (seq == "13~") return kdos::key::F3;
            if (seq == "15~") return kdos::key::F5;
        }
        return kdos::key::ESC;
    }
};

}  // namespace

int main(int argc, char** argv) {
    kdos::Config cfg;
    bool show_mcbs = false;
    cfg.echo = true;
    cfg.keys_from_stdin = true;
    int i = 1;
    auto value = [&](const char* opt) -> std::string {
        if (i + 1 >= argc) throw std::runtime_error(std::string(opt) + " needs a value");
        return argv[++i];
    };
    try {
        for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
            const std::string a = argv[i];
            if (a == "--help") { std::cout << USAGE; return 0; }
            if (a == "--drive") {
                const std::string v = value("--drive");
                if (v.size() < 3 || v[1] != '=' || !std::isalpha(uint8_t(v[0])))
                    return usage_error("--drive wants X=DIR, not '" + v + "'");
                const std::string dir = v.substr(2);
                if (!is_dir(dir)) return usage_error("no such folder: " + dir);
                cfg.drives[char(std::toupper(v[0]))] = real(dir);
            } else if (a == "--cd") {
                const std::string v = value("--cd");
                if (v.size() < 2 || v[1] != '=') return usage_error("--cd wants X=PATH");
                cfg.current_dir[char(std::toupper(v[0]))] = v.substr(2);
            } else if (a == "--empty") {
                cfg.not_ready.insert(char(std::toupper(value("--empty")[0])));
            } else if (a == "--dos" || a == "--true-dos") {
                const std::string v = value(a.c_str());
                unsigned maj = 0, min = 0;
                if (std::sscanf(v.c_str(), "%u.%u", &maj, &min) != 2 || maj > 255 || min > 255)
                    return usage_error(a + " wants MAJOR.MINOR, not '" + v + "'");
                if (a == "--dos") { cfg.dos_major = uint8_t(maj); cfg.dos_minor = uint8_t(min); }
                else { cfg.true_major = uint8_t(maj); cfg.true_minor = uint8_t(min); }
            } else if (a == "--drdos") {
                cfg.drdos = uint16_t(std::strtoul(value("--drdos").c_str(), nullptr, 16));
            } else if (a == "--env") {
                const std::string v = value("--env");
                if (v.find('=') == std::string::npos) return usage_error("--env wants NAME=VALUE");
                cfg.env.push_back(v);
            } else if (a == "--memory") {
                cfg.conventional_kb = unsigned(std::atoi(value("--memory").c_str()));
                if (cfg.conventional_kb < 64 || cfg.conventional_kb > 640) return usage_error("--memory wants 64 to 640");
            } else if (a == "--umb") {
                unsigned seg = 0, paras = 0;
                if (std::sscanf(value("--umb").c_str(), "%x:%x", &seg, &paras) != 2) return usage_error("--umb wants SEG:PARAS");
                cfg.umbs.push_back(kdos::UmbRegion{uint16_t(seg), uint16_t(paras)});
            } else if (a == "--shell") {
                cfg.startup_shell = true;
                cfg.startup_text = unescape(value("--shell"));
            } else if (a == "--trace") {
                cfg.trace_dos = true;
            } else if (a == "--mcb") {
                show_mcbs = true;
            } else if (a == "--budget") {
                cfg.block_budget = std::strtoull(value("--budget").c_str(), nullptr, 10);
            } else {
                return usage_error("unknown option " + a);
            }
        }
    } catch (const std::exception& e) {
        return usage_error(e.what());
    }
    if (i >= argc) return usage_error("no program given");
    const std::string prog = argv[i++];
    std::string args;
    for (; i < argc; ++i) args += (args.empty() ? "" : " ") + std::string(argv[i]);

    const std::string cwd = real(".");
    if (!cfg.drives.count('C')) cfg.drives['C'] = cwd;

    // The program as a DOS path.
    std::string dos;
    if (prog.find('\\') != std::string::npos || (prog.size() > 1 && prog[1] == ':')) {
        dos = prog;
    } else {
        std::string host = find_program(prog);
        if (host.empty()) { std::cerr << "kdos: no such program: " << prog << "\n"; return 127; }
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
                return 125;
            }
            cfg.drives[letter] = full.substr(0, slash);
            rest = full.substr(slash);
        }
        for (char& c : rest) c = c == '/' ? '\\' : char(std::toupper(uint8_t(c)));
        dos = std::string(1, letter) + ":" + (rest.empty() ? "\\" : rest);
    }

    Terminal terminal;
    if (terminal.raw) {
        cfg.keys_from_stdin = false;
        cfg.key_source = &Terminal::next;
    }
    try {
        kdos::Machine m(cfg);
        struct Dump {
            kdos::Machine& m; bool on;
            ~Dump() { if (on) std::cerr << "MCB chain:\n" << m.mcb_dump(); }
        } dump{m, show_mcbs};
        const kdos::RunResult r = m.run(dos, args);
        if (r.exec_failed) {
            std::cerr << "kdos: DOS could not load " << dos << ": error " << r.exec_error
                      << (r.exec_error == 2 ? " (file not found)" : r.exec_error == 3 ? " (path not found)"
                          : r.exec_error == 8 ? " (not enough memory)" : r.exec_error == 11 ? " (invalid format)" : "")
                      << "\n";
            return 127;
        }
        return r.exit_code;
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "\nkdos: " << e.what() << "\n";
        return 124;
    }
}
