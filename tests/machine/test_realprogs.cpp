// Real DOS programs in kdos: every scenario of the shared table
// (tests/realprogs/scenarios.txt, described in its README) runs as a user
// runs it, `kdos PROG ARGS`, and through the utility, `kdos KESTRANE.COM
// /N PROG ARGS`; the table's redirections become --stdin and --stdout.
// Each scenario starts on fresh drives with the table's input files, all
// of one date.
//
// The two kdos runs must agree: each step's output and exit code, and the
// files on the drive afterwards, whatever the table's compare column says.
// The MCB chain after each step (the column's "mcb") is the DOSBox and
// FreeDOS tiers' to compare: the machine's own tests (tests/run) check the
// chain a run leaves.  And each must give what DOSBox gives for
// the same command lines (DOSBox runs them in the same test, headless,
// with tests/dosbox/dosbox.sh): the same output bytes, exit codes and
// files, but for what legitimately differs between the two DOSes, which
// a scenario's entry in DIFFERENCES below names and explains.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "support.h"

namespace fs = std::filesystem;

namespace {

// ---- the table ----------------------------------------------------------------

struct Step {
    std::string files;    // input files, blank-separated, or "-"
    std::string stdin_;   // a drive file standard input reads, or ""
    std::string keys;     // characters typed ahead, or ""
    std::string command;  // the DOS command line
};

// The stdin field: a file and/or keys:TEXT, or "-".
Step step_of(const std::string& files, const std::string& input, const std::string& command) {
    Step st{files, "", "", command};
    std::stringstream ss(input);
    std::string word;
    while (ss >> word) {
        if (word == "-") continue;
        if (word.rfind("keys:", 0) == 0) st.keys = word.substr(5);
        else st.stdin_ = word;
    }
    return st;
}

struct Scenario {
    std::string name;
    std::vector<Step> steps;
};

std::vector<Scenario> read_table() {
    std::vector<Scenario> table;
    std::ifstream in(REALPROGS_DIR "/scenarios.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, '\t')) f.push_back(field);
        if (f.size() < 4) continue;
        if (table.empty() || table.back().name != f[0]) table.push_back(Scenario{f[0], {}});
        table.back().steps.push_back(step_of(f[1], f[2], f[3]));
    }
    return table;
}

// What a scenario's runs may differ in from DOSBox's, and why.  A step's
// output is compared after `normalise`; `rc` false leaves its exit code
// out; `tree` false leaves the files out.
struct Difference {
    std::string (*normalise)(const std::string&);
    bool rc = true;
    bool tree = true;
    const char* why;
};

// Segments that a program prints at the start of a line or after a blank
// ("0729:0100"): where DOS put a block, which depends on how much memory
// DOS itself takes below it; DOSBox takes less than the machine does.
std::string segments(const std::string& s) {
    return std::regex_replace(s, std::regex("(^|[\\r\\n ])[0-9A-F]{4}:"), "$1SSSS:");
}

// A memory report: the figures and blocks come from DOS's own memory,
// which is not DOSBox's (its DOS, XMS and upper memory); the report's
// headings, its first four lines, are the program's.
std::string headings(const std::string& s) {
    std::string out;
    std::stringstream ss(s);
    std::string line;
    for (int n = 0; n < 4 && std::getline(ss, line); ++n) out += line + "\n";
    return out;
}

// An environment dump: the strings are the shell's (DOSBox's hold its
// PATH and COMSPEC on drive Z:), the segments DOS's; the program's own
// path after the strings is the same, and so are the dump's labels.
std::string own_path(const std::string& s) {
    std::string out;
    const size_t at = s.find("<01><00>");
    if (at != std::string::npos) out = s.substr(at, s.find("<00>", at + 8) - at) + "\n";
    for (const char* label : {"PSP of DUMPENV", "My env: total size=", "is parent with PSP:", "Parent's env: total size="})
        out += std::string(label) + (s.find(label) == std::string::npos ? " missing" : " found") + "\n";
    return out;
}

// A listing in directory order, as a sorted list of its lines: DOSBox
// lists a host folder in the host's order, the machine by name; real DOS
// in the order the files were made.  Neither is the program's doing.
std::string sorted_lines(const std::string& s) {
    std::vector<std::string> lines;
    std::stringstream ss(s);
    std::string line;
    while (std::getline(ss, line)) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

const std::map<std::string, Difference> DIFFERENCES = {
    {"DEBUG", {segments, true, true, "DEBUG shows the segment it loaded the program at"}},
    {"TAR", {sorted_lines, true, false,
             "TAR walks the folder in directory order, which the archive keeps: the host's in DOSBox, by name "
             "in the machine"}},
    {"MEMC", {headings, true, true, "DOS's memory is not DOSBox's: the headings"}},
    {"MEMF", {headings, true, true, "DOS's memory is not DOSBox's: the headings"}},
    {"DUMPENV", {own_path, false, true,
                 "the shell's environment is not DOSBox's: the program's own path and the labels; the exit "
                 "code counts the environment's bytes"}},
};

// ---- the runs -------------------------------------------------------------------

// A fixed date for every input file, as the table asks: TAR and XCOPY keep
// the dates they find.
constexpr time_t INPUT_DATE = 1714979290;  // 2024-05-06 07:08:10 UTC

const char* const RUNNER_FILES[] = {"RCSTEP.BAT", "KESTRANE.COM"};

bool is_program(const std::string& name) {
    for (const auto& e : fs::directory_iterator(REALPROGS_DIR))
        if (e.path().filename() == name) return true;
    return false;
}

// A fresh drive: the programs, KESTRANE.COM and the runner's batch file.
std::string fresh_drive(const std::string& root, const std::string& name) {
    const std::string d = root + "/" + name;
    fs::create_directories(d);
    for (const auto& e : fs::directory_iterator(REALPROGS_DIR)) {
        const std::string ext = e.path().extension().string();
        if (ext == ".COM" || ext == ".EXE") fs::copy_file(e.path(), d + "/" + e.path().filename().string());
    }
    kt::copy_kestrane(d);
    // The exit code of the step before, as "if errorlevel" finds it.
    std::string bat = "@echo off\r\n";
    for (int n = 255; n >= 1; --n) bat += "if errorlevel " + std::to_string(n) + " goto e" + std::to_string(n) + "\r\n";
    bat += "echo 0 >%1\r\ngoto end\r\n";
    for (int n = 255; n >= 1; --n)
        bat += ":e" + std::to_string(n) + "\r\necho " + std::to_string(n) + " >%1\r\ngoto end\r\n";
    bat += ":end\r\n";
    kt::write_file(d + "/RCSTEP.BAT", bat);
    return d;
}

void add_inputs(const std::string& d, const std::string& files) {
    if (files == "-") return;
    std::stringstream ss(files);
    std::string f;
    while (ss >> f)
        fs::copy(std::string(REALPROGS_DIR) + "/files/" + f, d + "/" + f, fs::copy_options::recursive);
    for (const auto& e : fs::recursive_directory_iterator(d)) {
        const utimbuf t{INPUT_DATE, INPUT_DATE};
        utime(e.path().c_str(), &t);
    }
}

// A step's command split as the shell splits it: the output redirection,
// the program, its tail.
struct Command {
    std::string program, tail, output;
};
Command split_command(const std::string& line, const std::string& default_output) {
    Command c;
    std::string text = line;
    const size_t gt = text.find(" > ");
    c.output = default_output;
    if (gt != std::string::npos) {
        c.output = text.substr(gt + 3);
        text.resize(gt);
    }
    const size_t blank = text.find(' ');
    c.program = text.substr(0, blank);
    if (blank != std::string::npos) c.tail = text.substr(blank + 1);
    return c;
}

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char ch : s) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}

struct StepResult {
    std::string out;
    int rc = -1;
    std::string console;  // kdos's own messages
};

struct Runs {
    std::vector<StepResult> steps;
    std::map<std::string, std::string> tree;  // the drive's files afterwards
};

std::map<std::string, std::string> tree_of(const std::string& d, const Scenario& s) {
    std::map<std::string, std::string> t;
    for (const auto& e : fs::recursive_directory_iterator(d)) {
        if (!e.is_regular_file()) continue;
        const std::string rel = fs::relative(e.path(), d).string();
        bool skip = is_program(rel) || rel.rfind("RC.", 0) == 0 || rel.rfind("CON.", 0) == 0 ||
                    rel.rfind("KEYS.", 0) == 0 || rel == "TYPEKEYS.COM" ||
                    rel.rfind("OUTSTEP.", 0) == 0 || rel.rfind(".dosbox", 0) == 0;
        for (const char* r : RUNNER_FILES) skip |= rel == r;
        for (size_t k = 1; k <= s.steps.size(); ++k) skip |= rel == s.name + "." + std::to_string(k);
        if (!skip) t[rel] = kt::read_file(e.path().string());
    }
    return t;
}

// The scenario in kdos, directly or through KESTRANE /N.
Runs run_kdos(const Scenario& s, const std::string& root, bool through_kestrane) {
    const std::string d = fresh_drive(root, s.name);
    Runs run;
    for (size_t k = 0; k < s.steps.size(); ++k) {
        const Step& st = s.steps[k];
        add_inputs(d, st.files);
        const std::string n = std::to_string(k + 1);
        const Command c = split_command(st.command, s.name + "." + n);
        std::string cmd = "cd " + quoted(d) + " && '" KDOS_RUNNER "' --stdout " + quoted(c.output);
        if (!st.stdin_.empty()) cmd += " --stdin " + quoted(st.stdin_);
        // Keys typed ahead: kdos types the bytes of its own standard input
        // as the program waits for keys.
        kt::write_file(d + "/KEYS." + n, st.keys);
        if (through_kestrane)
            cmd += " KESTRANE.COM " + quoted("/N " + (c.tail.empty() ? c.program : c.program + " " + c.tail));
        else
            cmd += " " + quoted(c.program) + (c.tail.empty() ? "" : " " + quoted(c.tail));
        cmd += " <KEYS." + n + " >CON." + n + " 2>&1";
        const int status = std::system(cmd.c_str());
        StepResult r;
        r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = fs::exists(d + "/" + c.output) ? kt::read_file(d + "/" + c.output) : "";
        r.console = kt::read_file(d + "/CON." + n);
        run.steps.push_back(r);
    }
    run.tree = tree_of(d, s);
    return run;
}

// The scenario in DOSBox, started by its shell, in one boot.
Runs run_dosbox(const Scenario& s, const std::string& root) {
    const std::string d = fresh_drive(root, s.name);
    kt::write_file(d + "/TYPEKEYS.COM", kt::nasm(kt::read_file(REALPROGS_DIR "/typekeys.asm")));
    std::vector<std::string> lines;
    for (size_t k = 0; k < s.steps.size(); ++k) {
        const Step& st = s.steps[k];
        add_inputs(d, st.files);
        const std::string n = std::to_string(k + 1);
        std::string line = st.command;
        if (!st.keys.empty()) lines.push_back("TYPEKEYS " + st.keys);
        if (!st.stdin_.empty()) {
            const size_t gt = line.find(" > ");
            line = gt == std::string::npos ? line + " < " + st.stdin_
                                           : line.substr(0, gt) + " < " + st.stdin_ + line.substr(gt);
        }
        const bool own_output = line.find(" > ") != std::string::npos;
        if (!own_output) line += " > " + s.name + "." + n;
        lines.push_back(line);
        lines.push_back("call RCSTEP.BAT RC." + n);
        // A later step may change the file the step wrote: its bytes now.
        if (own_output) lines.push_back("copy " + split_command(st.command, "").output + " OUTSTEP." + n);
    }
    std::string cmd = "sh '" DOSBOX_SCRIPT "' " + quoted(d);
    for (const std::string& l : lines) cmd += " " + quoted(l);
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    Runs run;
    for (size_t k = 0; k < s.steps.size(); ++k) {
        const std::string n = std::to_string(k + 1);
        const Command c = split_command(s.steps[k].command, s.name + "." + n);
        const std::string out = s.steps[k].command.find(" > ") == std::string::npos ? c.output : "OUTSTEP." + n;
        StepResult r;
        r.out = fs::exists(d + "/" + out) ? kt::read_file(d + "/" + out) : "";
        if (fs::exists(d + "/RC." + n)) r.rc = std::stoi(kt::read_file(d + "/RC." + n));
        run.steps.push_back(r);
    }
    run.tree = tree_of(d, s);
    return run;
}

// The files that differ between two trees, by name; "" when none does.
std::string tree_difference(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
    std::string s;
    for (const auto& [k, v] : a) {
        const auto it = b.find(k);
        if (it == b.end()) s += k + " only in the first; ";
        else if (it->second != v) s += k + " differs (" + std::to_string(v.size()) + " and " +
                                       std::to_string(it->second.size()) + " bytes); ";
    }
    for (const auto& [k, v] : b)
        if (!a.count(k)) s += k + " only in the second; ";
    return s;
}

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

struct RealProgs : ::testing::TestWithParam<Scenario> {};

TEST_P(RealProgs, RunAsInDosboxDirectlyAndThroughKestrane) {
    const Scenario& s = GetParam();
    const std::string root = kt::temp_dir();
    const Runs direct = run_kdos(s, root + "/direct", false);
    const Runs via = run_kdos(s, root + "/kestrane", true);
    for (size_t k = 0; k < s.steps.size(); ++k) {
        SCOPED_TRACE(s.name + " step " + std::to_string(k + 1) + ": " + s.steps[k].command + "\nkdos said: " +
                     direct.steps[k].console + via.steps[k].console);
        EXPECT_EQ(via.steps[k].out, direct.steps[k].out);
        EXPECT_EQ(via.steps[k].rc, direct.steps[k].rc);
    }
    EXPECT_EQ(tree_difference(via.tree, direct.tree), "") << "through KESTRANE, then directly";

    if (std::system("command -v dosbox >/dev/null 2>&1") != 0) GTEST_SKIP() << "dosbox not installed";
    const Runs box = run_dosbox(s, root + "/dosbox");
    const auto diff = DIFFERENCES.find(s.name);
    const Difference* d = diff == DIFFERENCES.end() ? nullptr : &diff->second;
    for (size_t k = 0; k < s.steps.size(); ++k) {
        SCOPED_TRACE(s.name + " step " + std::to_string(k + 1) + ": " + s.steps[k].command + "\nkdos said: " +
                     direct.steps[k].console + (d ? std::string("\ncompared as: ") + d->why : ""));
        ASSERT_GE(box.steps[k].rc, 0) << "DOSBox gave no exit code: the step did not end there";
        if (d) EXPECT_EQ(d->normalise(direct.steps[k].out), d->normalise(box.steps[k].out));
        else EXPECT_EQ(direct.steps[k].out, box.steps[k].out);
        if (!d || d->rc) {
            EXPECT_EQ(direct.steps[k].rc, box.steps[k].rc);
        }
    }
    if (!d || d->tree) {
        EXPECT_EQ(tree_difference(direct.tree, box.tree), "") << "kdos, then DOSBox";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RealProgs, ::testing::ValuesIn(read_table()),
                         [](const ::testing::TestParamInfo<Scenario>& i) { return i.param.name; });

// The table is there and holds the scenarios this test names.
TEST(RealProgsTable, HoldsTheScenarios) {
    const std::vector<Scenario> table = read_table();
    ASSERT_GE(table.size(), 10u) << REALPROGS_DIR "/scenarios.txt";
    for (const auto& [name, d] : DIFFERENCES) {
        bool found = false;
        for (const Scenario& s : table) found |= s.name == name;
        EXPECT_TRUE(found) << name << " is no longer in the table: " << d.why;
    }
}

}  // namespace
