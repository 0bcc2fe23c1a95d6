// Files on host folders, one folder per drive letter: path resolution with
// names folded to upper case, handles (3Dh/3Eh/3Fh/40h/42h), find-first and
// find-next with the search template in the DTA, 3Bh/47h, 29h, the
// critical-error path of a drive without a disk, and standard input read
// from a host file.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "dos.h"

namespace kdos {

namespace {

// The first test also takes NUL and the control codes, so the end of a string ends a name without
// strchr ever being asked for a NUL.
bool is_terminator(uint8_t c) {
    return c <= ' ' || std::strchr(".\"/\\[]:|<>+=;,", c) != nullptr;
}
bool is_separator(uint8_t c) { return c == ' ' || c == '\t' || std::strchr(":.;,=+", c) != nullptr; }
uint8_t up(uint8_t c) { return (c >= 'a' && c <= 'z') ? uint8_t(c - 32) : c; }

// "NAME.EXT" (folded) to the 11 bytes of FCB form; '*' fills with '?'.
std::string fcb_form(const std::string& name) {
    std::string out(11, ' ');
    size_t i = 0;
    int pos = 0;
    for (; i < name.size() && name[i] != '.'; ++i) {
        // Characters past the eighth are skipped, not a reason to stop: the loop has to run on to
        // the dot, or the extension would be lost.
        if (pos >= 8) continue;
        if (name[i] == '*') { while (pos < 8) out[pos++] = '?'; continue; }
        out[pos++] = char(up(uint8_t(name[i])));
    }
    if (i < name.size() && name[i] == '.') {
        // The extension starts at column 8 however short the name was.
        pos = 8;
        for (++i; i < name.size(); ++i) {
            if (pos >= 11) break;
            if (name[i] == '*') { while (pos < 11) out[pos++] = '?'; break; }
            out[pos++] = char(up(uint8_t(name[i])));
        }
    }
    return out;
}

// A host name as DOS shows it, or "" when it has no 8.3 form.
std::string dos_name(const std::string& host) {
    // The host's own "." and ".." are dropped here. Find-first and find-next put theirs in by
    // hand, and only below a drive's root.
    if (host == "." || host == "..") return "";
    const size_t dot = host.find('.');
    const std::string base = host.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : host.substr(dot + 1);
    // A host name that does not fit is hidden, not shortened. "archive.tar.gz" fails because its
    // extension would be "tar.gz", and "a.b.c" fails on the second dot although "b.c" is only
    // three long. A name that begins with a dot has an empty base and is hidden too.
    if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos) return "";
    for (char c : host)
        if (uint8_t(c) <= ' ' || std::strchr("\"/\\[]:|<>+=;,*?", c)) return "";
    return upper(host);
}

// One item of a host folder under both of its names: dos is the folded name that lookups compare,
// host the spelling needed to build a path the host accepts.
struct Entry {
    std::string dos, host;
    bool dir = false;
    uint32_t size = 0;
    time_t mtime = 0;
};

// Reads the folder from the host at each call, so changes made outside show at once. A folder that
// cannot be opened gives an empty list, the same as an empty one; callers that must tell them
// apart have to check the path first.
std::vector<Entry> list_dir(const std::string& dir) {
    std::vector<Entry> v;
    DIR* d = opendir(dir.c_str());
    if (!d) return v;
    while (dirent* e = readdir(d)) {
        Entry en;
        en.host = e->d_name;
        en.dos = dos_name(en.host);
        if (en.dos.empty()) continue;
        struct stat st {};
        // An item that cannot be examined, such as a link to nothing, is left out. stat follows
        // links, so a link to a folder counts as a folder.
        if (stat((dir + "/" + en.host).c_str(), &st) != 0) continue;
        en.dir = S_ISDIR(st.st_mode);
        en.size = uint32_t(st.st_size);
        en.mtime = st.st_mtime;
        v.push_back(en);
    }
    closedir(d);
    // readdir promises no order. Find-next keeps only an index into this list between calls, so
    // two readings of an unchanged folder have to come out in the same order.
    std::sort(v.begin(), v.end(), [](const Entry& a, const Entry& b) { return a.dos < b.dos; });
    return v;
}

bool matches(const std::string& tmpl, const std::string& name) {
    const std::string f = name == "." ? ".          " : name == ".." ? "..         " : fcb_form(name);
    for (int i = 0; i < 11; ++i)
        if (tmpl[i] != '?' && tmpl[i] != f[i]) return false;
    return true;
}

// Packs local time into DOS's two words: hours from bit 11, minutes from bit 5, seconds halved.
// 13:45:30 gives 26624 + 1440 + 15 = 6DAFh; an odd second is lost.
void dos_time(time_t t, uint16_t* time, uint16_t* date) {
    struct tm tm {};
    localtime_r(&t, &tm);
    *time = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    // The year field counts from 1980 and has no sign, so an earlier host time is given year 0.
    const int year = std::max(0, tm.tm_year + 1900 - 1980);
    *date = uint16_t((year << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

}  // namespace

// Existing is weaker than being ready. A: and B: exist whenever lastdrive() reaches them, even
// with nothing configured; a later letter needs an entry among the folders or the not-ready
// drives. Configuration keys may be in either case, hence the second lookup with 32 added.
bool Dos::drive_exists(int d) const {
    if (d < 0 || d >= 26 || d >= lastdrive()) return false;
    const char letter = char('A' + d);
    return d < 2 || cfg.drives.count(letter) || cfg.drives.count(char(letter + 32)) ||
           cfg.not_ready.count(letter) || cfg.not_ready.count(char(letter + 32));
}

// A not-ready entry wins over a configured folder. A drive that exists but is not ready is the
// case that leads callers to critical_error, so drive_exists, usually by way of split, is to be
// asked first.
bool Dos::drive_ready(int d) const {
    const char letter = char('A' + d);
    if (cfg.not_ready.count(letter) || cfg.not_ready.count(char(letter + 32))) return false;
    return cfg.drives.count(letter) || cfg.drives.count(char(letter + 32));
}

// Gives an empty string when the letter has no folder, and a path built on that would start at the
// host's root. Callers that go on to build a path test drive_ready before they come here.
static std::string drive_folder(const Config& cfg, int d) {
    const char letter = char('A' + d);
    auto it = cfg.drives.find(letter);
    if (it == cfg.drives.end()) it = cfg.drives.find(char(letter + 32));
    return it == cfg.drives.end() ? std::string() : it->second;
}

// Splits a DOS path into drive and folded components (".", ".." resolved,
// names cut to 8.3).  Returns false with err 3 for an invalid drive.
static bool split(const Dos& d, const std::string& path, int* drive, std::vector<std::string>* comps,
                  uint16_t* err) {
    std::string s = path;
    *drive = d.current_drive;
    // A first character that is no letter gives a number out of range, such as "1:" with 49 - 65 =
    // -16, which drive_exists then refuses.
    if (s.size() >= 2 && s[1] == ':') {
        *drive = up(uint8_t(s[0])) - 'A';
        s = s.substr(2);
    }
    if (!d.drive_exists(*drive)) { *err = 3; return false; }
    comps->clear();
    // A path without a leading separator starts from the current folder of its own drive, not of
    // the current drive. cur_dir holds names joined by backslashes with no drive and no leading
    // backslash; the root is an empty string.
    if (s.empty() || (s[0] != '\\' && s[0] != '/')) {
        const std::string& cd = d.cur_dir[*drive];
        size_t p = 0;
        while (p < cd.size()) {
            size_t q = cd.find('\\', p);
            if (q == std::string::npos) q = cd.size();
            if (q > p) comps->push_back(cd.substr(p, q - p));
            p = q + 1;
        }
    }
    size_t p = 0;
    // The test is <= so that the last name is handled when q is the string's end; p then becomes
    // size + 1 and the loop stops. With GAMES\SAVE current, "..\readme.html" first drops SAVE and
    // then adds README.HTM, giving GAMES and README.HTM.
    while (p <= s.size()) {
        size_t q = s.find_first_of("\\/", p);
        if (q == std::string::npos) q = s.size();
        std::string c = upper(s.substr(p, q - p));
        p = q + 1;
        if (c.empty() || c == ".") continue;
        // ".." at the root is ignored, so the components never lead above the drive's own folder.
        if (c == "..") { if (!comps->empty()) comps->pop_back(); continue; }
        const size_t dot = c.find('.');
        std::string base = c.substr(0, dot), ext = dot == std::string::npos ? "" : c.substr(dot + 1);
        // Over-long parts are cut here, while dos_name hides host files with over-long names. A
        // long name given by a program therefore reaches the file with the cut name, if there is
        // one.
        if (base.size() > 8) base.resize(8);
        if (ext.size() > 3) ext.resize(3);
        comps->push_back(ext.empty() && dot == std::string::npos ? base : base + "." + ext);
    }
    *err = 0;
    return true;
}

// Host folder of the first n components; "" with err 3 when one is missing.
static std::string host_dir(const Dos& d, int drive, const std::vector<std::string>& comps, size_t n,
                            uint16_t* err) {
    // Goes down one level at a time, because the host may spell a folder differently from its
    // folded name: GAMES may be "Games" on the host. With n = 0 the result is the drive's folder
    // itself and nothing is looked up.
    std::string dir = drive_folder(d.cfg, drive);
    for (size_t i = 0; i < n; ++i) {
        bool found = false;
        for (const Entry& e : list_dir(dir))
            if (e.dir && e.dos == comps[i]) { dir += "/" + e.host; found = true; break; }
        if (!found) { *err = 3; return ""; }
    }
    *err = 0;
    return dir;
}

// The canonical form of a split path: the drive, then each name from the
// root.
static std::string canonical_of(int drive, const std::vector<std::string>& comps) {
    // The root comes out as "C:\" and deeper paths have no trailing backslash: drive 2 with GAMES
    // and A.TXT gives "C:\GAMES\A.TXT".
    std::string c = std::string(1, char('A' + drive)) + ":\\";
    for (size_t i = 0; i < comps.size(); ++i) c += (i ? "\\" : "") + comps[i];
    return c;
}

// Finds an existing file. An empty result is explained by err: 2 no such file or the root itself,
// 3 a bad drive or a missing folder, 5 a folder. It is also empty with err 0 when the drive is not
// ready, so a caller must check the drive before it trusts err. drive and canonical may be null;
// canonical is filled even when the file turns out to be missing.
std::string Dos::host_path(const std::string& dos, uint16_t* err, int* drive, std::string* canonical) {
    int d = 0;
    std::vector<std::string> comps;
    if (drive) *drive = -1;
    if (!split(*this, dos, &d, &comps, err)) { if (drive) *drive = d; return ""; }
    if (drive) *drive = d;
    if (canonical) *canonical = canonical_of(d, comps);
    if (!drive_ready(d)) { *err = 0; return ""; }
    if (comps.empty()) { *err = 2; return ""; }
    const std::string dir = host_dir(*this, d, comps, comps.size() - 1, err);
    if (*err) return "";
    // Only the last name is looked up here, after host_dir has walked the folders before it.
    for (const Entry& e : list_dir(dir)) {
        if (e.dos != comps.back()) continue;
        *err = e.dir ? 5 : 0;  // a directory cannot be opened: access denied
        return e.dir ? "" : dir + "/" + e.host;
    }
    *err = 2;
    return "";
}

// Like host_path but every component must be a folder, and the root is a valid answer. drive is
// written without a test, so it must not be null. A drive that is not ready gives err 3 here and
// raises no critical error.
std::string Dos::host_folder(const std::string& dos, uint16_t* err, int* drive) {
    std::vector<std::string> comps;
    if (!split(*this, dos, drive, &comps, err)) return "";
    if (!drive_ready(*drive)) { *err = 3; return ""; }
    return host_dir(*this, *drive, comps, comps.size(), err);
}

// Gives list_dir's sorted listing with each name in FCB form, so names that have no 8.3 form are
// missing here too.
std::vector<FolderEntry> Dos::folder_entries(const std::string& dir) {
    std::vector<FolderEntry> v;
    for (const Entry& e : list_dir(dir)) {
        FolderEntry f;
        f.name11 = fcb_form(e.dos);
        f.host = e.host;
        f.dir = e.dir;
        f.size = e.size;
        f.mtime = e.mtime;
        v.push_back(f);
    }
    return v;
}

void Dos::dos_time_of(long long t, uint16_t* time, uint16_t* date) { dos_time(time_t(t), time, date); }

// Suspends the DOS call and lets the program's INT 24h handler decide. The lambda runs once the
// handler has answered, after this function has returned, which is why the call is copied into it
// and not kept by reference.
Outcome Dos::critical_error(Call& c, int drive) {
    // INT 24h: AH = fail, retry and ignore allowed, a read in DOS's area;
    // AL = drive; DI = 02h drive not ready; BP:SI = the device header.
    Frame h = c.r;
    h.ax = uint16_t(0x3800 | uint8_t(drive));
    h.di = 0x0002;
    h.bp = DOS_SEG;
    h.si = BLOCKDEV_OFF;
    Call saved = c;
    raise_callback(0x24, c, h, uint16_t(c.user_sp - 18), [this, saved](uint16_t) mutable {
        // The handler's answer is read from AL as it stands on return.
        const uint8_t answer = uint8_t(hw.regs().eax);
        switch (answer) {
        case 1:  // retry
            // Retry runs the whole DOS call again from its saved registers. If the drive is still
            // not ready, the same path raises the error again.
            dispatch(saved);
            return;
        case 2:  // abort
            terminate(0, 2);
            return;
        default:  // fail (and ignore, which a missing disk cannot honour)
            saved.carry = true;
            saved.r.ax = 0x53;
            finish(saved);
            return;
        }
    });
    // Tells the caller that the call has no result yet: the lambda above completes it by dispatch,
    // terminate or finish.
    return Outcome::Redirected;
}

// ---- handles ------------------------------------------------------------------------

static Far jft(const Dos& d, uint16_t psp) { return d.hw.get(psp, FIELD(Psp, handleTable)); }

// Returns the lowest free slot, or -1 when the table is full. Programs count on the lowest:
// closing handle 1 and then duplicating another handle puts the copy at 1. FFh marks a free slot.
int Dos::jft_slot_free(uint16_t psp) {
    const Far t = jft(*this, psp);
    const uint16_t n = hw.get(psp, FIELD(Psp, handleCount));
    for (uint16_t i = 0; i < n; ++i)
        if (hw.read8(t.seg, uint16_t(t.off + i)) == 0xFF) return i;
    return -1;
}

// Frees one slot of the process's table and drops one reference on the system entry behind it. The
// host file closes only with the last reference, since duplicated and inherited handles share the
// entry.
void Dos::close_handle(uint16_t psp, uint16_t h) {
    const Far t = jft(*this, psp);
    const uint8_t s = hw.read8(t.seg, uint16_t(t.off + h));
    hw.write8(t.seg, uint16_t(t.off + h), 0xFF);
    // The table lies in the program's memory, so the number may be anything; FFh or one past the
    // list ends here with only the slot cleared.
    if (s >= sft.size()) return;
    OpenFile& f = sft[s];
    // Device entries have no stream, so they are never closed or reset and stay in place for the
    // next open.
    if (--f.refs <= 0 && f.f) {
        std::fclose(f.f);
        // The stamp has to follow fclose: closing writes out buffered data, which would set the
        // host's time again.
        if (f.stamp) {
            // 5701h's date and time, given to the file as it closes.
            struct tm tm {};
            // struct tm counts years from 1900 and DOS from 1980, hence the 80. The month goes
            // from 1-12 to 0-11 and the seconds are doubled back.
            tm.tm_year = 80 + (f.stamp_date >> 9);
            tm.tm_mon = ((f.stamp_date >> 5) & 15) - 1;
            tm.tm_mday = f.stamp_date & 31;
            tm.tm_hour = f.stamp_time >> 11;
            tm.tm_min = (f.stamp_time >> 5) & 63;
            tm.tm_sec = (f.stamp_time & 31) * 2;
            // Lets mktime work out whether daylight saving applies, matching the localtime_r used
            // in the other direction.
            tm.tm_isdst = -1;
            const time_t when = mktime(&tm);
            struct timeval tv[2] = {{when, 0}, {when, 0}};
            utimes(f.host.c_str(), tv);
        }
        // Resetting the entry also drops the closed stream's pointer, so that flush_files and the
        // destructor do not touch it again.
        f = OpenFile();
    }
}

// Gives a child process the parent's open handles at the same numbers. Both then share each system
// entry, with its file position, and the added reference keeps the file open until both have
// closed it.
void Dos::inherit_handles(uint16_t parent, uint16_t child) {
    const Far pt = jft(*this, parent);
    // The parent may have a larger table from 67h, but the array inside the child's PSP has 20
    // slots, so handles from 20 up are not passed on.
    const uint16_t n = std::min<uint16_t>(hw.get(parent, FIELD(Psp, handleCount)), 20);
    for (uint16_t i = 0; i < n; ++i) {
        const uint8_t s = hw.read8(pt.seg, uint16_t(pt.off + i));
        if (s == 0xFF || s >= sft.size()) continue;
        hw.set(child, FIELD(Psp, handles)[i], s);
        ++sft[s].refs;
    }
}

void Dos::close_all(uint16_t psp) {
    const uint16_t n = hw.get(psp, FIELD(Psp, handleCount));
    const Far t = jft(*this, psp);
    for (uint16_t i = 0; i < n; ++i)
        if (hw.read8(t.seg, uint16_t(t.off + i)) != 0xFF) close_handle(psp, i);
}

// ---- devices and IOCTL -------------------------------------------------------------

int Dos::device_file(const std::string& dos_name) {
    // The last component, without its extension: DOS finds a device by
    // that name in any folder.
    std::string n = dos_name.substr(dos_name.find_last_of("\\/:") == std::string::npos
                                        ? 0 : dos_name.find_last_of("\\/:") + 1);
    // The extension is dropped before comparing, so "C:\TMP\con.txt" is the console.
    n = upper(n.substr(0, n.find('.')));
    // Entries 0, 1 and 2 of sft belong to AUX, CON and PRN. Other code relies on it: entry 1 is
    // tested to recognise the console, and files are placed from entry 3 up.
    if (n == "CON") return 1;
    if (n == "AUX" || n == "COM1") return 0;
    if (n == "PRN" || n == "LPT1") return 2;
    if (n != "NUL") return -1;
    // NUL's entry, once made, serves every lookup while a file has not
    // taken its place (a file takes an entry no handle holds).
    for (size_t i = 3; i < sft.size(); ++i)
        if (sft[i].nul) return int(i);
    OpenFile of;
    of.console = true;
    of.nul = true;
    of.dos_name = "NUL";
    sft.push_back(of);
    return int(sft.size() - 1);
}

// Returns 3 when a device name carries a folder that does not exist, otherwise 0. "CON" needs no
// lookup, while "C:\NOWHERE\CON" is refused. A drive that is not ready gives 0, as the device
// itself needs no disk.
uint16_t Dos::device_folder(const std::string& dos_name) {
    int d = 0;
    std::vector<std::string> comps;
    uint16_t err = 0;
    if (!split(*this, dos_name, &d, &comps, &err)) return 3;
    if (comps.size() <= 1 || !drive_ready(d)) return 0;
    host_dir(*this, d, comps, comps.size() - 1, &err);
    return err ? 3 : 0;
}

Dos::~Dos() {
    for (OpenFile& f : sft)
        if (f.f) std::fclose(f.f);
}

// Pushes data held in the streams' buffers out to the host while the files stay open.
void Dos::flush_files() {
    for (OpenFile& f : sft)
        if (f.f) std::fflush(f.f);
}

// Gives a folder a small number that fits in the DTA, where a host path would not. A known folder
// gets its old number back, so the list grows only with each new folder. Numbers are positions in
// the list: removing or reordering entries would send running searches to the wrong folder.
uint16_t Dos::search_dir_id(const std::string& dir) {
    const auto it = std::find(search_dirs.begin(), search_dirs.end(), dir);
    if (it != search_dirs.end()) return uint16_t(it - search_dirs.begin());
    search_dirs.push_back(dir);
    return uint16_t(search_dirs.size() - 1);
}

// Wraps an open stream as a system entry that already counts one reference, the handle about to be
// made for it. The size is measured once here; afterwards write_at and the 40h code keep it up to
// date.
OpenFile Dos::host_file(FILE* f, const std::string& dos_name, const std::string& host, uint8_t drive) {
    OpenFile of;
    of.f = f;
    of.refs = 1;
    of.dos_name = dos_name;
    of.host = host;
    of.drive = drive;
    std::fseek(f, 0, SEEK_END);
    of.size = uint32_t(std::ftell(f));
    return of;
}

// Writes at a given place and leaves f.pos to the caller. The seek is needed each time: DOS's
// position is kept apart from the stream's, and C requires one between reading and writing the
// same stream. The size only grows: 20 bytes at 90 in a file of 100 make it 110, at 10 they leave
// it at 100.
size_t Dos::write_at(OpenFile& f, uint32_t pos, const void* data, size_t n) {
    std::fseek(f.f, long(pos), SEEK_SET);
    const size_t got = std::fwrite(data, 1, n, f.f);
    f.written = true;
    f.size = std::max(f.size, uint32_t(pos + got));
    return got;
}

// Goes from the handle to the byte in the process's table and from there to the system entry. Null
// means the handle is not open: no process, a number past the table, a free slot, or an entry
// without references. The pointer leads into sft itself, so a change made through it is seen by
// every handle that shares the entry.
OpenFile* Dos::handle_file(uint16_t h, uint8_t* number) {
    if (!current_psp || h >= hw.get(current_psp, FIELD(Psp, handleCount))) return nullptr;
    const Far t = jft(*this, current_psp);
    const uint8_t s = hw.read8(t.seg, uint16_t(t.off + h));
    if (s == 0xFF || s >= sft.size() || sft[s].refs <= 0) return nullptr;
    if (number) *number = s;
    return &sft[s];
}

// Takes the first entry from 3 up that no handle holds, or adds one. Since a table slot is one
// byte and FFh means free, the highest usable entry is FEh; beyond that the answer is -1.
int Dos::add_system_file(const OpenFile& of) {
    size_t idx = 3;
    while (idx < sft.size() && sft[idx].refs > 0) ++idx;
    if (idx >= 0xFF) return -1;
    if (idx == sft.size()) sft.push_back(of); else sft[idx] = of;
    return int(idx);
}

// Ties an entry to the lowest free slot of the current process. The slot is looked for first, so a
// full table fails before sft is touched. On failure the stream in of is not closed; that stays
// with the caller.
int Dos::new_handle(const OpenFile& of, uint16_t* err) {
    const int slot = jft_slot_free(current_psp);
    if (slot < 0) { *err = 4; return -1; }
    size_t idx = 0;
    if (of.console) {
        // A device's system file is shared: CON, AUX, PRN and NUL each have one.
        for (idx = 0; idx < sft.size(); ++idx)
            if (sft[idx].console && sft[idx].dos_name == of.dos_name) break;
        if (idx == sft.size()) sft.push_back(of);
        // Only the device path counts a reference here: an entry from host_file arrives with its
        // one reference already set.
        ++sft[idx].refs;
    } else {
        const int added = add_system_file(of);
        if (added < 0) { *err = 4; return -1; }
        idx = size_t(added);
    }
    const Far t = jft(*this, current_psp);
    hw.write8(t.seg, uint16_t(t.off + slot), uint8_t(idx));
    *err = 0;
    return slot;
}

Outcome Dos::ioctl(Call& c) {
    Frame& r = c.r;
    auto error = [&](uint16_t code) { c.carry = true; r.ax = code; return Outcome::Done; };
    const uint8_t f = r.al();
    // These functions take a drive in BL, where the others take a handle in BX, so they must be
    // dealt with before the handle lookup.
    if (f == 0x08 || f == 0x09 || f == 0x0E || f == 0x0F) {
        // Drive functions: BL is the drive, 0 the default one.
        const int d = r.bl() ? r.bl() - 1 : current_drive;
        if (!drive_exists(d)) return error(0x0F);
        switch (f) {
        case 0x08: r.ax = d < 2 ? 0 : 1; return Outcome::Done;  // A: and B: are removable
        case 0x09: r.dx = 0x0800; return Outcome::Done;        // local, removable-media calls
        default: r.set_al(0); return Outcome::Done;           // one letter per drive
        }
    }
    if (f == 0x0B) return Outcome::Done;  // sharing retries: nothing is shared
    // Unknown functions are refused before the handle is checked. 02h-05h and 0Ch go on, so a bad
    // handle gives them error 6 and a good one error 1.
    if (f > 0x07 && f != 0x0A && f != 0x0C) return error(1);
    uint8_t s = 0;
    OpenFile* const opened = handle_file(r.bx, &s);
    if (!opened) return error(6);
    OpenFile& of = *opened;
    switch (f) {
    // Bit 7 tells a device from a file. For a file the low bits are the drive, and 40h is set
    // until the first write: an untouched file on drive 2 gives 0042h, after a write 0002h. For a
    // device 20h reports the raw mode that 01h sets.
    case 0x00:
        if (of.nul) r.dx = 0x8084;
        else if (of.console) r.dx = uint16_t((s == 1 ? 0x80D3 : 0x80C0) | (of.raw ? 0x20 : 0));
        else r.dx = uint16_t(of.drive | (of.written ? 0 : 0x40));
        r.ax = r.dx;
        return Outcome::Done;
    case 0x01:
        if (!of.console) return Outcome::Done;  // a file's information is DOS's own
        if (r.dx & 0xFF00) return error(0x0D);
        of.raw = (r.dx & 0x20) != 0;
        return Outcome::Done;
    case 0x06:  // input status: FFh ready, 00h not (a file at its end)
        // A file is ready while its position is before its end. For the console any of three
        // sources will do: a scan code still owed, characters already queued, or a key in the BIOS
        // buffer. AUX and PRN always report ready.
        if (of.nul) r.set_al(0);
        else if (!of.console) r.set_al(of.pos < of.size ? 0xFF : 0);
        else if (s == 1) r.set_al((pending_scan || !con_pending.empty() || bios_key_available()) ? 0xFF : 0);
        else r.set_al(0xFF);
        return Outcome::Done;
    case 0x07: r.set_al(0xFF); return Outcome::Done;
    case 0x0A: r.dx = 0; return Outcome::Done;  // a local handle
    default: return error(1);                  // 02h-05h, 0Ch: no device takes control strings
    }
}

// ---- standard input from a file ------------------------------------------------

void Dos::redirect_input(uint16_t psp, const std::string& host) {
    // Puts a host file behind handle 0 of the given process. Failing to open it throws, since the
    // program could not run as asked.
    FILE* f = std::fopen(host.c_str(), "rb");
    if (!f) throw MachineError("cannot open the standard input file " + host);
    // Named by its host path: it lies on no drive of DOS's.
    sft.push_back(host_file(f, host, "", OpenFile{}.drive));
    const Far t = jft(*this, psp);
    // Slot 0 of the handle table is standard input; the entry just added is the last one in sft.
    hw.write8(t.seg, t.off, uint8_t(sft.size() - 1));
}

// The counterpart for handle 1. The host file is emptied if it exists, and is opened for reading
// too, so the program may read back what it wrote.
void Dos::redirect_output(uint16_t psp, const std::string& host) {
    FILE* f = std::fopen(host.c_str(), "w+b");
    if (!f) throw MachineError("cannot create the standard output file " + host);
    sft.push_back(host_file(f, host, "", OpenFile{}.drive));
    const Far t = jft(*this, psp);
    hw.write8(t.seg, uint16_t(t.off + 1), uint8_t(sft.size() - 1));
}

// False means that nothing was written because the handle is closed or leads to a device.
// Otherwise the text goes to the file at its position, which moves on by the bytes written.
bool Dos::write_redirected(uint16_t h, const std::string& s) {
    OpenFile* const f = handle_file(h);
    if (!f || f->console || !f->f) return false;
    f->pos += uint32_t(write_at(*f, f->pos, s.data(), s.size()));
    return true;
}

// Returns -1 when standard input is not a file, 0 at the file's end and 1 when bytes remain.
int Dos::input_waiting() {
    const Far t = jft(*this, current_psp);
    const uint8_t s = hw.read8(t.seg, t.off);
    if (s >= sft.size() || sft[s].refs <= 0 || sft[s].console) return -1;
    return sft[s].pos < sft[s].size ? 1 : 0;
}

// Takes one byte from a redirected standard input, or returns -1 when handle 0 leads to no file.
int Dos::input_byte() {
    const Far t = jft(*this, current_psp);
    const uint8_t s = hw.read8(t.seg, t.off);
    if (s >= sft.size() || sft[s].refs <= 0 || sft[s].console) return -1;
    OpenFile& f = sft[s];
    // At the file's end the run stops with an error: no key will ever follow, and a program
    // waiting for one would wait forever.
    if (f.pos >= f.size) throw MachineError("standard input exhausted: " + f.dos_name + " has been read to its end");
    std::fseek(f.f, long(f.pos), SEEK_SET);
    const int ch = std::fgetc(f.f);
    ++f.pos;
    return ch;
}

// ---- 29h -------------------------------------------------------------------------

uint8_t Dos::parse_fcb(uint16_t ds, uint16_t& si, uint16_t es, uint16_t di, uint8_t al) {
    uint8_t result = 0;
    auto peek = [&]() { return hw.read8(ds, si); };
    const Far fcb{es, di};
    // Bits 1, 2 and 3 of AL keep the drive, name and extension already in the FCB when the text
    // does not supply them; a clear bit resets that field first.
    if (!(al & 2)) hw.set(fcb, FIELD(Fcb, drive), 0);
    if (!(al & 4)) for (int i = 0; i < 8; ++i) hw.set(fcb, FIELD(Fcb, name)[i], ' ');
    if (!(al & 8)) for (int i = 0; i < 3; ++i) hw.set(fcb, FIELD(Fcb, ext)[i], ' ');
    for (int i = 0; i < 4; ++i) hw.set(fcb, FIELD(Fcb, rest)[i], 0);
    auto skip_blanks = [&]() { while (peek() == ' ' || peek() == '\t') ++si; };
    if (al & 1) {
        skip_blanks();
        if (is_separator(peek())) { ++si; skip_blanks(); }
    } else {
        skip_blanks();
    }
    // Drive.
    const uint8_t first = up(peek());
    if (!is_terminator(first) && hw.read8(ds, uint16_t(si + 1)) == ':') {
        // "@" comes just before "A", so A: is 1, leaving 0 for the default drive. An invalid drive
        // is still stored and the name is parsed all the same; only the result reports it.
        const int drive = first - '@';
        if (drive <= 0 || !drive_exists(drive - 1)) result = 0xFF;
        hw.set(fcb, FIELD(Fcb, drive), drive);
        si = uint16_t(si + 2);
    }
    // Name and extension: a field with text gets the rest blank-filled.
    auto field = [&](auto f, bool must) {
        // An empty name leaves the field as the AL bits left it. After a dot must is true, so
        // "FOO." blanks the extension even when AL asked to keep the old one.
        if (!must && is_terminator(up(peek()))) return;
        size_t n = 0;
        for (;;) {
            const uint8_t ch = up(peek());
            if (is_terminator(ch)) break;
            ++si;
            // Characters beyond the field are read and dropped, so si still ends up after the
            // whole name. This also skips whatever follows "*", which fills the field.
            if (n == f.count) continue;
            if (ch == '*') {
                while (n < f.count) hw.set(fcb, f[n++], '?');
                if (result != 0xFF) result = 1;
                continue;
            }
            hw.set(fcb, f[n++], ch);
            if (ch == '?' && result != 0xFF) result = 1;
        }
        while (n < f.count) hw.set(fcb, f[n++], ' ');
    };
    field(FIELD(Fcb, name), false);
    if (peek() == '.') {
        ++si;
        field(FIELD(Fcb, ext), true);
    }
    return result;
}

// ---- the file functions -------------------------------------------------------------------

Outcome Dos::files(Call& c) {
    Frame& r = c.r;
    auto error = [&](uint16_t code) { c.carry = true; r.ax = code; return Outcome::Done; };
    switch (r.ah()) {
    case 0x29: {
        uint16_t si = r.si;
        r.set_al(parse_fcb(r.ds, si, r.es, r.di, r.al()));
        r.si = si;
        return Outcome::Done;
    }
    case 0x3B: {
        int d = 0;
        std::vector<std::string> comps;
        uint16_t err = 0;
        if (!split(*this, hw.read_string(r.ds, r.dx, 128), &d, &comps, &err)) return error(3);
        // split has already refused drives that do not exist, so what remains here is a drive
        // without a disk. The test must come before host_dir, which needs the drive's folder.
        if (!drive_ready(d)) return critical_error(c, d);
        host_dir(*this, d, comps, comps.size(), &err);
        if (err) return error(3);
        std::string cd;
        // Stored in the form split reads back: folded names joined by backslashes, without drive
        // or leading backslash.
        for (size_t i = 0; i < comps.size(); ++i) cd += (i ? "\\" : "") + comps[i];
        cur_dir[d] = cd;
        return Outcome::Done;
    }
    case 0x47: {
        const int d = r.dl() ? r.dl() - 1 : current_drive;
        if (!drive_exists(d)) return error(0x0F);
        const std::string& cd = cur_dir[d];
        // Runs one step past the name to write the closing zero, and never writes more than the 64
        // bytes the caller's buffer has.
        for (size_t i = 0; i <= cd.size() && i < 64; ++i) hw.write8(r.ds, uint16_t(r.si + i), i < cd.size() ? uint8_t(cd[i]) : 0);
        r.ax = 0x0100;
        return Outcome::Done;
    }
    case 0x3C: case 0x5B: case 0x41: case 0x5A: case 0x6C: {
        // Create (3Ch truncates, 5Bh only a new file, 5Ah a new file with a
        // name of its own), extended open (6Ch) and delete: the name's
        // folder must exist; a new file gets the upper-case DOS name.
        const uint8_t ah = r.ah();
        // 6Ch takes the name at DS:SI, the others at DS:DX.
        std::string name = hw.read_string(r.ds, ah == 0x6C ? r.si : r.dx, 128);
        if (ah == 0x5A) {
            if (!name.empty() && name.back() != '\\' && name.back() != ':') name += '\\';
            // A name from the clock that no file or folder has.  A path
            // that can name none (a drive not ready, a missing folder)
            // takes the first, and the create below says why.
            uint32_t n = uint32_t(clock_now());
            for (;; ++n) {
                char b[9];
                std::snprintf(b, sizeof b, "%08X", n);
                uint16_t e = 0;
                const bool taken = !host_path(name + b, &e).empty() || e == 5;
                if (!taken) { name += b; break; }
            }
        }
        // Delete never means a device: with -1 the name is looked up as a file on the drive.
        const int dev = ah == 0x41 ? -1 : device_file(name);
        if (dev >= 0 && device_folder(name)) return error(3);
        if (dev >= 0) {
            OpenFile of = sft[size_t(dev)];
            uint16_t err = 0;
            const int slot = new_handle(of, &err);
            if (slot < 0) return error(err);
            r.ax = uint16_t(slot);
            if (ah == 0x6C) r.cx = 1;
            return Outcome::Done;
        }
        int d = 0;
        std::vector<std::string> comps;
        uint16_t err = 0;
        if (!split(*this, name, &d, &comps, &err)) return error(3);
        if (!drive_ready(d)) return critical_error(c, d);
        if (comps.empty()) return error(3);
        const std::string dir = host_dir(*this, d, comps, comps.size() - 1, &err);
        if (err) return error(3);
        std::string host;
        for (const Entry& e : list_dir(dir))
            if (e.dos == comps.back()) {
                if (e.dir) return error(5);
                host = dir + "/" + e.host;
            }
        if (ah == 0x41) {
            if (host.empty()) return error(2);
            if (std::remove(host.c_str()) != 0) return error(5);
            return Outcome::Done;
        }
        // 5Bh and 5Ah must not touch an existing file, so this test has to come before fopen,
        // whose "w+b" would empty it.
        if ((ah == 0x5B || ah == 0x5A) && !host.empty()) return error(0x50);
        const char* mode = "w+b";
        uint16_t action = 2;  // 6Ch's answer: 1 opened, 2 created, 3 replaced
        if (ah == 0x6C) {
            // The low half of DL says what to do with an existing file, the high half whether to
            // create a missing one. 12h replaces or creates; 01h only opens, and a missing file is
            // error 2.
            const uint8_t if_exists = r.dl() & 0x0F, if_new = r.dl() >> 4;
            if (!host.empty()) {
                // Opening must not empty the file, so it takes a mode that keeps the contents.
                // Access 0 in BX opens it for reading only, other values for reading and writing.
                if (if_exists == 1) { mode = (r.bx & 3) ? "r+b" : "rb"; action = 1; }
                else if (if_exists == 2) action = 3;
                else return error(0x50);
            } else if (if_new != 1) {
                return error(2);
            }
        }
        // An existing file keeps its host spelling; only a new one is named by the folded DOS
        // name.
        if (host.empty()) host = dir + "/" + comps.back();
        FILE* f = std::fopen(host.c_str(), mode);
        if (!f) return error(5);
        const int slot = new_handle(host_file(f, name, host, uint8_t(d)), &err);
        // new_handle does not close the stream when it fails, so it is closed here.
        if (slot < 0) { std::fclose(f); return error(err); }
        if (ah == 0x5A) {
            // The chosen name is written back over the caller's path. The buffer needs room for up
            // to ten more bytes: a backslash, eight digits and the closing zero.
            const std::string& full = name;
            for (size_t i = 0; i <= full.size(); ++i)
                hw.write8(r.ds, uint16_t(r.dx + i), i < full.size() ? uint8_t(full[i]) : 0);
        }
        r.ax = uint16_t(slot);
        if (ah == 0x6C) r.cx = action;
        return Outcome::Done;
    }
    case 0x3D: {
        const std::string name = hw.read_string(r.ds, r.dx, 128);
        if ((r.al() & 7) > 2) return error(0x0C);
        const int dev = device_file(name);
        uint16_t err = 0;
        if (dev >= 0 && device_folder(name)) return error(3);
        if (dev >= 0) {
            const int slot = new_handle(sft[size_t(dev)], &err);
            if (slot < 0) return error(err);
            r.ax = uint16_t(slot);
            return Outcome::Done;
        }
        int d = -1;
        const std::string host = host_path(name, &err, &d);
        // Must come before the err test: for a drive that is not ready host_path returns an empty
        // name with err 0, which would go on to fopen.
        if (d >= 0 && drive_exists(d) && !drive_ready(d)) return critical_error(c, d);
        if (err) return error(err);
        // Both modes need an existing file, so 3Dh never creates one. Write-only access is opened
        // for reading as well, since no stdio mode writes without emptying or appending.
        FILE* f = std::fopen(host.c_str(), (r.al() & 3) ? "r+b" : "rb");
        if (!f) return error(5);
        const int slot = new_handle(host_file(f, name, host, uint8_t(d)), &err);
        if (slot < 0) { std::fclose(f); return error(err); }
        r.ax = uint16_t(slot);
        return Outcome::Done;
    }
    case 0x3E: case 0x3F: case 0x40: case 0x42: case 0x45: case 0x46: case 0x57: case 0x68: case 0x6A: {
        uint8_t s = 0;
        OpenFile* const opened = handle_file(r.bx, &s);
        if (!opened) return error(6);
        OpenFile& f = *opened;
        const Far t = jft(*this, current_psp);
        switch (r.ah()) {
        case 0x3E: close_handle(current_psp, r.bx); return Outcome::Done;
        case 0x68: case 0x6A:
            if (f.f) std::fflush(f.f);
            return Outcome::Done;
        case 0x45: {
            const int slot = jft_slot_free(current_psp);
            if (slot < 0) return error(4);
            hw.write8(t.seg, uint16_t(t.off + slot), s);
            // The copy shares the system entry, so both handles move the same file position.
            ++f.refs;
            r.ax = uint16_t(slot);
            return Outcome::Done;
        }
        case 0x46: {
            if (r.cx >= hw.get(current_psp, FIELD(Psp, handleCount))) return error(6);
            // Must return before the close below, which would otherwise free the very entry to be
            // copied.
            if (r.cx == r.bx) return Outcome::Done;
            if (hw.read8(t.seg, uint16_t(t.off + r.cx)) != 0xFF) close_handle(current_psp, r.cx);
            hw.write8(t.seg, uint16_t(t.off + r.cx), s);
            // The entry is still alive after the close, even if CX led to the same file, because
            // BX holds a reference of its own.
            ++sft[s].refs;
            return Outcome::Done;
        }
        case 0x57: {
            if (r.al() > 1) return error(1);
            if (f.console) {
                if (r.al() == 0) { r.cx = 0; r.dx = 0; }
                return Outcome::Done;
            }
            if (r.al() == 1) {
                // Only noted here; close_handle gives it to the host file, since writes before the
                // close would change the time again.
                f.stamp = true;
                f.stamp_time = r.cx;
                f.stamp_date = r.dx;
                return Outcome::Done;
            }
            if (f.stamp) { r.cx = f.stamp_time; r.dx = f.stamp_date; return Outcome::Done; }
            struct stat st {};
            time_t when = std::time(nullptr);
            // After a write the present time is reported, because the data may still sit in the
            // stream's buffer and the host's time would be old.
            if (!f.written && stat(f.host.c_str(), &st) == 0) when = st.st_mtime;
            dos_time(when, &r.cx, &r.dx);
            return Outcome::Done;
        }
        case 0x42: {
            if (f.console) { r.ax = 0; r.dx = 0; return Outcome::Done; }
            const int32_t off = int32_t((uint32_t(r.cx) << 16) | r.dx);
            uint32_t base = 0;
            if (r.al() == 1) base = f.pos;
            else if (r.al() == 2) base = f.size;
            else if (r.al() != 0) return error(1);
            // The offset is signed, and unsigned addition wraps to the right place: in a file of
            // 1000 bytes, AL = 2 with CX:DX = FFFF:FFF6 adds -10 and gives 990. Nothing in the
            // file moves; a position past the end is kept, and a read there returns 0 bytes.
            f.pos = uint32_t(base + uint32_t(off));
            r.ax = uint16_t(f.pos);
            r.dx = uint16_t(f.pos >> 16);
            return Outcome::Done;
        }
        case 0x3F: {
            if (f.console) {
                // A read from AUX, PRN or NUL returns 0 bytes, which a program takes as the end of
                // the file.
                if (s != 1) { r.ax = 0; return Outcome::Done; }
                return console(c);
            }
            std::vector<uint8_t> buf(r.cx);
            size_t n = 0;
            if (f.pos < f.size) {
                std::fseek(f.f, long(f.pos), SEEK_SET);
                n = std::fread(buf.data(), 1, buf.size(), f.f);
            }
            hw.write((uint32_t(r.ds) << 4) + r.dx, buf.data(), n);
            f.pos += uint32_t(n);
            r.ax = uint16_t(n);
            return Outcome::Done;
        }
        default: break;
        }
        // 40h
        const std::vector<uint8_t> data = hw.read((uint32_t(r.ds) << 4) + r.dx, r.cx);
        if (f.console) {
            // Output to AUX, PRN and NUL is dropped, yet it reports the full count so that
            // programs do not see a full disk.
            if (s == 1) hw.out(std::string(data.begin(), data.end()));
            r.ax = r.cx;
            return Outcome::Done;
        }
        f.written = true;
        if (data.empty()) {
            // Writing nothing sets the file's size to the position.
            if (f.pos != f.size) {
                // Buffered data has to reach the host first; written after the cut it could make
                // the file longer again. A position past the end lengthens the file instead.
                std::fflush(f.f);
                if (ftruncate(fileno(f.f), off_t(f.pos)) != 0) return error(5);
                f.size = f.pos;
            }
            r.ax = 0;
            return Outcome::Done;
        }
        const size_t n = write_at(f, f.pos, data.data(), data.size());
        // Only a write that stores nothing is an error. A partial one succeeds with the smaller
        // count in AX, by which DOS programs recognise a full disk.
        if (n == 0) return error(5);
        f.pos += uint32_t(n);
        r.ax = uint16_t(n);
        return Outcome::Done;
    }
    case 0x43: {
        if (r.al() > 1) return error(1);
        int d = 0;
        std::vector<std::string> comps;
        uint16_t err = 0;
        if (!split(*this, hw.read_string(r.ds, r.dx, 128), &d, &comps, &err)) return error(3);
        if (!drive_ready(d)) return critical_error(c, d);
        if (comps.empty()) {
            // The root: a directory, as DOSBox and FreeDOS answer.
            if (r.al() == 1) return error(5);
            r.cx = 0x10;
            return Outcome::Done;
        }
        const std::string dir = host_dir(*this, d, comps, comps.size() - 1, &err);
        if (err) return error(3);
        for (const Entry& e : list_dir(dir)) {
            if (e.dos != comps.back()) continue;
            const std::string host = dir + "/" + e.host;
            struct stat st {};
            stat(host.c_str(), &st);
            if (r.al() == 1) {
                // Read-only is the host's write permission; archive, hidden
                // and system have no place there and are not kept.
                if (r.cx & 0xD8) return error(5);
                // Setting read-only takes away all three write permissions, clearing it gives back
                // only the owner's: 0666 becomes 0444 and then 0644. For a folder the call
                // succeeds and changes nothing.
                if (!e.dir) chmod(host.c_str(), (r.cx & 1) ? (st.st_mode & ~0222u) : (st.st_mode | 0200u));
                return Outcome::Done;
            }
            r.cx = e.dir ? 0x10 : uint16_t(0x20 | ((st.st_mode & 0200) ? 0 : 1));
            return Outcome::Done;
        }
        return error(2);
    }
    case 0x39: case 0x3A: {
        int d = 0;
        std::vector<std::string> comps;
        uint16_t err = 0;
        if (!split(*this, hw.read_string(r.ds, r.dx, 128), &d, &comps, &err)) return error(3);
        if (!drive_ready(d)) return critical_error(c, d);
        if (comps.empty()) return error(r.ah() == 0x39 ? 5 : 0x10);
        const std::string dir = host_dir(*this, d, comps, comps.size() - 1, &err);
        if (err) return error(3);
        const Entry* found = nullptr;
        // Kept in a variable because found points into it until the end of the case.
        const std::vector<Entry> entries = list_dir(dir);
        for (const Entry& e : entries)
            if (e.dos == comps.back()) found = &e;
        if (r.ah() == 0x39) {
            // A file of that name blocks the new folder as much as a folder does.
            if (found || mkdir((dir + "/" + comps.back()).c_str(), 0777) != 0) return error(5);
            return Outcome::Done;
        }
        if (!found || !found->dir) return error(3);
        std::string cd;
        for (size_t i = 0; i < comps.size(); ++i) cd += (i ? "\\" : "") + comps[i];
        // The drive's current folder may not be removed, or cur_dir would name a folder that is
        // gone.
        if (cur_dir[d] == cd) return error(0x10);
        if (rmdir((dir + "/" + found->host).c_str()) != 0) return error(5);
        return Outcome::Done;
    }
    case 0x56: {
        int d1 = 0, d2 = 0;
        std::vector<std::string> from, to;
        uint16_t err = 0;
        if (!split(*this, hw.read_string(r.ds, r.dx, 128), &d1, &from, &err)) return error(3);
        if (!split(*this, hw.read_string(r.es, r.di, 128), &d2, &to, &err)) return error(3);
        if (!drive_ready(d1)) return critical_error(c, d1);
        // A rename only changes the name and never copies, so both paths must lie on one drive.
        if (d1 != d2) return error(0x11);
        if (from.empty() || to.empty()) return error(3);
        const std::string dir1 = host_dir(*this, d1, from, from.size() - 1, &err);
        if (err) return error(3);
        const std::string dir2 = host_dir(*this, d2, to, to.size() - 1, &err);
        if (err) return error(3);
        std::string old_host;
        for (const Entry& e : list_dir(dir1))
            if (e.dos == from.back()) old_host = dir1 + "/" + e.host;
        if (old_host.empty()) return error(2);
        // The host's rename would silently replace an existing file, so a taken name is refused
        // first. Folders pass through here as well as files.
        for (const Entry& e : list_dir(dir2))
            if (e.dos == to.back()) return error(5);
        if (std::rename(old_host.c_str(), (dir2 + "/" + to.back()).c_str()) != 0) return error(5);
        return Outcome::Done;
    }
    case 0x60: {
        // The canonical form of a path: drive, the whole path from the
        // root, names in upper case (the folders must exist).
        const std::string name = hw.read_string(r.ds, r.si, 128);
        std::string canonical;
        const int dev = device_file(name);
        if (dev >= 0) {
            canonical = "C:/" + sft[size_t(dev)].dos_name;
        } else {
            int d = 0;
            std::vector<std::string> comps;
            uint16_t err = 0;
            if (name.empty() || !split(*this, name, &d, &comps, &err)) return error(name.empty() ? 2 : 3);
            // Only the folders must exist; the last name may be missing. On a drive that is not
            // ready nothing is checked and the path is just written out.
            if (drive_ready(d) && comps.size() > 1) {
                host_dir(*this, d, comps, comps.size() - 1, &err);
                if (err) return error(3);
            }
            canonical = canonical_of(d, comps);
        }
        for (size_t i = 0; i <= canonical.size(); ++i)
            hw.write8(r.es, uint16_t(r.di + i), i < canonical.size() ? uint8_t(canonical[i]) : 0);
        r.ax = 0;
        return Outcome::Done;
    }
    case 0x36: case 0x1B: case 0x1C: {
        // Free space of the host folder, in clusters of 64 sectors of 512
        // bytes (at most FFFEh of them).
        const int d = r.ah() == 0x1B || r.dl() == 0 ? current_drive : r.dl() - 1;
        // These functions report a missing disk in the register and raise no critical error.
        if (!drive_exists(d) || !drive_ready(d)) {
            if (r.ah() == 0x36) r.ax = 0xFFFF;
            else r.set_al(0xFF);
            return Outcome::Done;
        }
        struct statvfs v {};
        uint64_t total = 0, avail = 0;
        if (statvfs(drive_folder(cfg, d).c_str(), &v) == 0) {
            total = uint64_t(v.f_blocks) * v.f_frsize;
            avail = uint64_t(v.f_bavail) * v.f_frsize;
        }
        const uint64_t cluster = 64 * 512;
        // A cluster is 32768 bytes, so the cap of 65534 clusters makes any larger host disk look
        // just under 2 GB. The free count is limited by the total, so it cannot exceed it.
        const uint16_t clusters = uint16_t(std::min<uint64_t>(total / cluster, 0xFFFE));
        const uint16_t free_clusters = uint16_t(std::min<uint64_t>(avail / cluster, clusters));
        if (r.ah() == 0x36) {
            r.ax = 64;
            r.bx = free_clusters;
            r.cx = 512;
            r.dx = clusters;
        } else {
            r.set_al(64);
            r.cx = 512;
            r.dx = clusters;
            r.ds = DOS_SEG;
            r.bx = MEDIA_ID_OFF;
        }
        return Outcome::Done;
    }
    case 0x67: {
        // A handle table of BX entries: the PSP's own 20 up to 20, a block
        // of the process's own beyond.
        const uint16_t want = r.bx;
        const uint16_t have = hw.get(current_psp, FIELD(Psp, handleCount));
        const Far old = jft(*this, current_psp);
        std::vector<uint8_t> entries;
        for (uint16_t i = 0; i < have; ++i) entries.push_back(hw.read8(old.seg, uint16_t(old.off + i)));
        // Shrinking must not lose an open handle: with BX = 10 and handle 12 open the call fails
        // and the table stays as it was.
        for (uint16_t i = want; i < have; ++i)
            if (entries[i] != 0xFF) return error(4);
        if (want <= have && want <= 20 && old.seg == current_psp) return Outcome::Done;
        Far table{current_psp, offsetof(Psp, handles)};
        if (want > 20) {
            uint16_t largest = 0;
            // Rounds bytes up to paragraphs: 50 handles need (50 + 15) / 16 = 4. In the result bit
            // 16 marks failure, otherwise the low word is the segment.
            const uint32_t got = alloc(uint16_t((want + 15) / 16), current_psp, &largest, strategy);
            if (got & 0x10000) return error(8);
            table = Far{uint16_t(got), 0};
        }
        // The count never falls below 20, since the array in the PSP is there anyway: BX = 5 gives
        // 20.
        const uint16_t n = std::max<uint16_t>(want, 20);
        for (uint16_t i = 0; i < n; ++i)
            hw.write8(table.seg, uint16_t(table.off + i), i < entries.size() ? entries[i] : 0xFF);
        // An old table outside the PSP is freed only after its entries are in the new one.
        if (old.seg != current_psp) free_block(old.seg);
        hw.set(current_psp, FIELD(Psp, handleTable), table);
        hw.set(current_psp, FIELD(Psp, handleCount), n);
        return Outcome::Done;
    }
    case 0x4E: case 0x4F: {
        const Far at = dta;
        std::string dir, tmpl;
        uint8_t attr = 0;
        uint16_t index = 0;
        int d = 0;
        // 4Eh builds the search state from the path, 4Fh reads it back from the DTA. A program can
        // thus run several searches at once by switching DTAs, as long as it leaves the reserved
        // bytes alone.
        if (r.ah() == 0x4E) {
            std::vector<std::string> comps;
            uint16_t err = 0;
            if (!split(*this, hw.read_string(r.ds, r.dx, 128), &d, &comps, &err)) return error(3);
            if (!drive_ready(d)) return critical_error(c, d);
            if (comps.empty()) return error(2);
            dir = host_dir(*this, d, comps, comps.size() - 1, &err);
            if (err) return error(3);
            tmpl = fcb_form(comps.back());
            // A device's name without wildcards is found in any folder,
            // with attribute 40h and the time of now.
            const std::string last = comps.back();
            if (last.find_first_of("?*") == std::string::npos && device_file(last) >= 0) {
                hw.set(at, FIELD(Dta, attribute), 0x40);
                uint16_t t = 0, dt = 0;
                dos_time(std::time(nullptr), &t, &dt);
                hw.set(at, FIELD(Dta, time), t);
                hw.set(at, FIELD(Dta, date), dt);
                hw.set(at, FIELD(Dta, fileSize), 0);
                const std::string n = last.substr(0, last.find('.'));
                for (size_t k = 0; k < 13; ++k) hw.set(at, FIELD(Dta, fileName)[k], k < n.size() ? n[k] : 0);
                hw.set(at, FIELD(Dta, templateDrive), d + 1);
                // FFFFh as folder number lies outside search_dirs, so a following 4Fh ends with
                // 12h: a device is found just once.
                hw.set(at, FIELD(Dta, entryIndex), 0xFFFF);
                hw.set(at, FIELD(Dta, directory), 0xFFFF);
                r.ax = 0;
                return Outcome::Done;
            }
            attr = uint8_t(r.cx);
            // The search state lives in the DTA's reserved bytes: the
            // template in FCB form, the attributes, the entry index, and
            // the folder as a number into the model's list of folders.
            hw.set(at, FIELD(Dta, templateDrive), d + 1);
            for (int i = 0; i < 8; ++i) hw.set(at, FIELD(Dta, templateName)[i], tmpl[i]);
            for (int i = 0; i < 3; ++i) hw.set(at, FIELD(Dta, templateExt)[i], tmpl[8 + i]);
            hw.set(at, FIELD(Dta, searchAttribute), attr);
            hw.set(at, FIELD(Dta, directory), search_dir_id(dir));
        } else {
            d = (hw.get(at, FIELD(Dta, templateDrive)) & 0x7F) - 1;
            for (int i = 0; i < 8; ++i) tmpl += hw.get(at, FIELD(Dta, templateName)[i]);
            for (int i = 0; i < 3; ++i) tmpl += hw.get(at, FIELD(Dta, templateExt)[i]);
            attr = hw.get(at, FIELD(Dta, searchAttribute));
            index = hw.get(at, FIELD(Dta, entryIndex));
            const uint16_t id = hw.get(at, FIELD(Dta, directory));
            // The number comes from the program's memory, so one that leads to no folder means no
            // more files.
            if (id >= search_dirs.size()) return error(0x12);
            dir = search_dirs[id];
        }
        std::vector<Entry> entries = list_dir(dir);
        // A search for the volume label (attribute 08h) finds only the
        // label, as DOS 3 and later search; a host folder has none.
        if (attr & 0x08) entries.clear();
        // The two dot entries are added on every call, not just the first, because the stored
        // index counts them. A drive's root has none.
        if (!(attr & 0x08) && dir != drive_folder(cfg, d)) {
            // A subdirectory holds "." and ".." first.
            Entry dot, dotdot;
            dot.dos = "."; dot.dir = true;
            dotdot.dos = ".."; dotdot.dir = true;
            entries.insert(entries.begin(), {dot, dotdot});
        }
        for (size_t i = index; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            // Folders appear only when bit 10h was asked for; files appear whatever the
            // attributes.
            if (e.dir && !(attr & 0x10)) continue;
            if (!matches(tmpl, e.dos)) continue;
            // Stores where the next call resumes: one past the entry just found.
            hw.set(at, FIELD(Dta, entryIndex), i + 1);
            hw.set(at, FIELD(Dta, attribute), e.dir ? 0x10 : 0x20);
            uint16_t t = 0, dt = 0;
            dos_time(e.mtime, &t, &dt);
            hw.set(at, FIELD(Dta, time), t);
            hw.set(at, FIELD(Dta, date), dt);
            hw.set(at, FIELD(Dta, fileSize), e.dir ? 0 : e.size);
            // Thirteen bytes hold the longest name, eight, a dot and three, with its closing zero;
            // shorter names are filled up with zeros.
            for (size_t k = 0; k < 13; ++k) hw.set(at, FIELD(Dta, fileName)[k], k < e.dos.size() ? e.dos[k] : 0);
            r.ax = 0;
            return Outcome::Done;
        }
        // Leaves the index at the end, so further 4Fh calls find nothing again.
        hw.set(at, FIELD(Dta, entryIndex), entries.size());
        return error(r.ah() == 0x4E ? 2 : 0x12);
    }
    default:
        return error(1);
    }
}

}  // namespace kdos
