// File control blocks, DOS 1's file access: open, create, close, delete,
// rename, sequential, random and block reads and writes, the size and the
// random record, and the FCB searches (0Fh-17h, 21h-24h, 27h, 28h).  An
// opened FCB keeps the model's system file number in its reserved bytes;
// a search keeps its place there.  Names are in the drive's current
// directory, as DOS 1 had no others.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <set>

#include "dos.h"

namespace kdos {

namespace {

// The fields of an FCB past the name (offsets from its drive byte).
enum : uint16_t {
    FCB_BLOCK = 0x0C, FCB_RECORD_SIZE = 0x0E, FCB_FILE_SIZE = 0x10, FCB_DATE = 0x14, FCB_TIME = 0x16,
    FCB_MARK = 0x18, FCB_FILE = 0x19,      // reserved: our mark and the system file number
    FCB_SEARCH_INDEX = 0x0C, FCB_SEARCH_DIR = 0x0E,  // while searching
    FCB_RECORD = 0x20, FCB_RANDOM = 0x21,
    FCB_NEW_NAME = 0x11,                    // 17h: the new name's 11 bytes
};
constexpr uint8_t OPEN_MARK = 0x4B;         // "K"

std::string blank_trimmed(const std::string& s) {
    std::string t = s;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

}  // namespace

Outcome Dos::fcb(Call& c) {
    Frame& r = c.r;
    Far f{r.ds, r.dx};
    uint8_t attr = 0;
    const bool extended = hw.read8(f.seg, f.off) == 0xFF;
    if (extended) {
        attr = hw.read8(f.seg, uint16_t(f.off + 6));
        f.off = uint16_t(f.off + 7);
    }
    auto fail = [&](uint8_t al) { r.set_al(al); return Outcome::Done; };
    auto b = [&](uint16_t o) { return hw.read8(f.seg, uint16_t(f.off + o)); };
    auto w = [&](uint16_t o) { return hw.read16(f.seg, uint16_t(f.off + o)); };
    auto put16 = [&](uint16_t o, uint16_t v) { hw.write16(f.seg, uint16_t(f.off + o), v); };
    auto put32 = [&](uint16_t o, uint32_t v) { hw.write32(f.seg, uint16_t(f.off + o), v); };
    auto put8 = [&](uint16_t o, uint8_t v) { hw.write8(f.seg, uint16_t(f.off + o), v); };
    const int drive = b(0) ? b(0) - 1 : current_drive;
    std::string name11;
    for (uint16_t i = 0; i < 11; ++i) name11 += char(b(uint16_t(1 + i)));
    const std::string base = blank_trimmed(name11.substr(0, 8)), ext = blank_trimmed(name11.substr(8));
    const std::string dos = std::string(1, char('A' + drive)) + ":" + base + (ext.empty() ? "" : "." + ext);
    // The file an opened FCB names.
    auto opened = [&]() -> OpenFile* {
        if (b(FCB_MARK) != OPEN_MARK || b(FCB_FILE) >= sft.size()) return nullptr;
        OpenFile& of = sft[b(FCB_FILE)];
        return of.refs > 0 && of.f ? &of : nullptr;
    };
    auto record_size = [&]() -> uint32_t { return w(FCB_RECORD_SIZE) ? w(FCB_RECORD_SIZE) : 128; };
    auto random_record = [&]() -> uint32_t {
        const uint32_t v = hw.read32(f.seg, uint16_t(f.off + FCB_RANDOM));
        return record_size() >= 64 ? (v & 0xFFFFFF) : v;
    };
    auto set_random = [&](uint32_t rec) {
        put16(FCB_RANDOM, uint16_t(rec));
        put8(FCB_RANDOM + 2, uint8_t(rec >> 16));
        if (record_size() < 64) put8(FCB_RANDOM + 3, uint8_t(rec >> 24));
    };
    auto current = [&]() { return uint32_t(w(FCB_BLOCK)) * 128 + b(FCB_RECORD); };
    auto set_current = [&](uint32_t rec) {
        put16(FCB_BLOCK, uint16_t(rec / 128));
        put8(FCB_RECORD, uint8_t(rec % 128));
    };
    // Reads record `rec` into the DTA: 0 whole, 1 nothing (end of file),
    // 3 a part, the rest filled with zeros.
    auto read_record = [&](OpenFile& of, uint32_t rec, uint32_t at) -> uint8_t {
        const uint32_t size = record_size();
        const uint64_t pos = uint64_t(rec) * size;
        std::vector<uint8_t> buf(size, 0);
        size_t n = 0;
        if (pos < of.size) {
            std::fseek(of.f, long(pos), SEEK_SET);
            n = std::fread(buf.data(), 1, size_t(std::min<uint64_t>(size, of.size - pos)), of.f);
        }
        if (n == 0) return 1;
        hw.write(dta.linear() + at, buf.data(), buf.size());
        return n == size ? 0 : 3;
    };
    // Writes `count` records from the DTA as record `rec` on: 0, or 1 (the
    // disk full) for records that would end past 4 GB.
    auto write_record = [&](OpenFile& of, uint32_t rec, uint32_t at, uint32_t count) -> uint8_t {
        const uint32_t size = record_size();
        const uint64_t pos = uint64_t(rec) * size, end = pos + uint64_t(size) * count;
        if (end > 0xFFFFFFFFu) return 1;
        const std::vector<uint8_t> data = hw.read(dta.linear() + at, size * count);
        write_at(of, uint32_t(pos), data.data(), data.size());
        of.size = std::max(of.size, uint32_t(end));
        put32(FCB_FILE_SIZE, of.size);
        return 0;
    };
    // Whether `count` records from the DTA stay inside its segment: DOS
    // moves none that would wrap it (AL = 02h).
    auto fits = [&](uint32_t count) { return dta.off + uint64_t(count) * record_size() <= 0x10000; };
    auto fill_opened = [&](const OpenFile& of, const std::string& host) {
        put16(FCB_BLOCK, 0);
        put16(FCB_RECORD_SIZE, 128);
        put32(FCB_FILE_SIZE, of.size);
        struct stat st {};
        uint16_t t = 0, d = 0;
        if (stat(host.c_str(), &st) == 0) dos_time_of(st.st_mtime, &t, &d);
        put16(FCB_DATE, d);
        put16(FCB_TIME, t);
        if (b(0) == 0) put8(0, uint8_t(drive + 1));
    };
    auto new_file = [&](FILE* fp, const std::string& host) -> bool {
        const int idx = add_system_file(host_file(fp, dos, host, uint8_t(drive)));
        if (idx < 0) { std::fclose(fp); return false; }
        put8(FCB_MARK, OPEN_MARK);
        put8(FCB_FILE, uint8_t(idx));
        fill_opened(sft[size_t(idx)], host);
        return true;
    };
    // The host folder of the drive's current directory.
    auto folder = [&](std::string* dir) -> bool {
        uint16_t err = 0;
        int d = 0;
        *dir = host_folder(std::string(1, char('A' + drive)) + ":", &err, &d);
        return err == 0;
    };

    switch (r.ah()) {
    case 0x0F: {  // open
        if (!drive_exists(drive) || name11.find('?') != std::string::npos) return fail(0xFF);
        if (!drive_ready(drive)) return critical_error(c, drive);
        uint16_t err = 0;
        const std::string host = host_path(dos, &err);
        if (err) return fail(0xFF);
        FILE* fp = std::fopen(host.c_str(), "r+b");
        if (!fp) fp = std::fopen(host.c_str(), "rb");
        if (!fp || !new_file(fp, host)) return fail(0xFF);
        return fail(0);
    }
    case 0x16: {  // create, or empty an existing file
        if (!drive_exists(drive) || name11.find('?') != std::string::npos || base.empty()) return fail(0xFF);
        if (!drive_ready(drive)) return critical_error(c, drive);
        std::string dir;
        if (!folder(&dir)) return fail(0xFF);
        uint16_t err = 0;
        std::string host = host_path(dos, &err);
        if (err == 5) return fail(0xFF);  // a directory
        if (err) host = dir + "/" + base + (ext.empty() ? "" : "." + ext);
        FILE* fp = std::fopen(host.c_str(), "w+b");
        if (!fp || !new_file(fp, host)) return fail(0xFF);
        return fail(0);
    }
    case 0x10: {  // close
        OpenFile* of = opened();
        if (!of) return fail(0xFF);
        std::fflush(of->f);
        if (--of->refs <= 0) {
            std::fclose(of->f);
            *of = OpenFile();
        }
        put8(FCB_MARK, 0);
        return fail(0);
    }
    case 0x14: case 0x15: {  // sequential read, write
        OpenFile* of = opened();
        if (!of) return fail(r.ah() == 0x14 ? 1 : 2);
        if (!fits(1)) return fail(2);
        const uint32_t rec = current();
        const uint8_t res = r.ah() == 0x14 ? read_record(*of, rec, 0) : write_record(*of, rec, 0, 1);
        if (res != 1) set_current(rec + 1);
        return fail(res);
    }
    case 0x21: case 0x22: {  // random read, write
        OpenFile* of = opened();
        if (!of) return fail(r.ah() == 0x21 ? 1 : 2);
        if (!fits(1)) return fail(2);
        const uint32_t rec = random_record();
        set_current(rec);
        return fail(r.ah() == 0x21 ? read_record(*of, rec, 0) : write_record(*of, rec, 0, 1));
    }
    case 0x27: case 0x28: {  // random block read, write: CX records
        OpenFile* of = opened();
        if (!of) return fail(r.ah() == 0x27 ? 1 : 2);
        if (!fits(r.cx)) { r.cx = 0; return fail(2); }
        const uint32_t rec = random_record(), size = record_size();
        if (r.ah() == 0x28) {
            if (r.cx == 0) {  // no records: the file ends at the random record
                std::fflush(of->f);
                if (ftruncate(fileno(of->f), off_t(rec * size)) != 0) return fail(1);
                of->size = rec * size;
                put32(FCB_FILE_SIZE, of->size);
                return fail(0);
            }
            if (write_record(*of, rec, 0, r.cx)) { r.cx = 0; return fail(1); }
            set_random(rec + r.cx);
            set_current(rec + r.cx);
            return fail(0);
        }
        uint16_t done = 0;
        uint8_t res = 0;
        for (; done < r.cx; ++done) {
            res = read_record(*of, rec + done, done * size);
            if (res == 1) break;
            if (res == 3) { ++done; break; }
        }
        r.cx = done;
        set_random(rec + done);
        set_current(rec + done);
        return fail(res);
    }
    case 0x23: {  // file size in records
        if (!drive_exists(drive)) return fail(0xFF);
        uint16_t err = 0;
        const std::string host = host_path(dos, &err);
        struct stat st {};
        if (err || stat(host.c_str(), &st) != 0) return fail(0xFF);
        const uint32_t size = record_size();
        set_random(uint32_t((uint64_t(st.st_size) + size - 1) / size));
        return fail(0);
    }
    case 0x24:  // the random record from the current one
        set_random(current());
        return Outcome::Done;
    case 0x13: case 0x17: case 0x11: case 0x12: {
        // Delete, rename and search: every entry of the current directory
        // that the name (with "?") matches.
        if (!drive_exists(drive)) return fail(0xFF);
        if (!drive_ready(drive)) return critical_error(c, drive);
        std::string dir;
        if (!folder(&dir)) return fail(0xFF);
        std::vector<FolderEntry> entries = folder_entries(dir);
        auto matches = [&](const std::string& n11) {
            for (int i = 0; i < 11; ++i)
                if (name11[i] != '?' && name11[i] != n11[i]) return false;
            return true;
        };
        if (r.ah() == 0x13 || r.ah() == 0x17) {
            bool any = false;
            // The names the folder holds as the renames go: a name one of
            // them took is taken for the next (rename(2) would replace it).
            std::set<std::string> names;
            for (const FolderEntry& o : entries) names.insert(o.name11);
            for (const FolderEntry& e : entries) {
                if (e.dir || !matches(e.name11)) continue;
                const std::string host = dir + "/" + e.host;
                if (r.ah() == 0x13) {
                    any |= std::remove(host.c_str()) == 0;
                    continue;
                }
                std::string to = e.name11;
                for (uint16_t i = 0; i < 11; ++i) {
                    const char ch = char(b(uint16_t(FCB_NEW_NAME + i)));
                    if (ch != '?') to[size_t(i)] = char(upper_char(uint8_t(ch)));
                }
                const std::string tb = blank_trimmed(to.substr(0, 8)), te = blank_trimmed(to.substr(8));
                const std::string target = dir + "/" + tb + (te.empty() ? "" : "." + te);
                if (names.count(to) || tb.empty() || std::rename(host.c_str(), target.c_str()) != 0) return fail(0xFF);
                names.erase(e.name11);
                names.insert(to);
                any = true;
            }
            return fail(any ? 0 : 0xFF);
        }
        // 11h starts at the first entry; 12h goes on from the FCB's place.
        size_t index = 0;
        if (r.ah() == 0x12) {
            const uint16_t id = w(FCB_SEARCH_DIR);
            if (id >= search_dirs.size()) return fail(0xFF);
            dir = search_dirs[id];
            entries = folder_entries(dir);
            index = w(FCB_SEARCH_INDEX);
        } else {
            put16(FCB_SEARCH_DIR, search_dir_id(dir));
        }
        for (size_t i = index; i < entries.size(); ++i) {
            const FolderEntry& e = entries[i];
            if ((e.dir && !(attr & 0x10)) || !matches(e.name11)) continue;
            put16(FCB_SEARCH_INDEX, uint16_t(i + 1));
            std::vector<uint8_t> out;
            if (extended) out = {0xFF, 0, 0, 0, 0, 0, attr};
            out.push_back(uint8_t(drive + 1));
            out.insert(out.end(), e.name11.begin(), e.name11.end());
            out.push_back(e.dir ? 0x10 : 0x20);
            out.resize(out.size() + 10, 0);
            uint16_t t = 0, d = 0;
            dos_time_of(e.mtime, &t, &d);
            for (uint16_t v : {t, d, uint16_t(0)}) { out.push_back(uint8_t(v)); out.push_back(uint8_t(v >> 8)); }
            const uint32_t size = e.dir ? 0 : e.size;
            for (int k = 0; k < 4; ++k) out.push_back(uint8_t(size >> (8 * k)));
            hw.write(dta.linear(), out.data(), out.size());
            return fail(0);
        }
        put16(FCB_SEARCH_INDEX, uint16_t(entries.size()));
        return fail(0xFF);
    }
    default:
        return fail(0xFF);
    }
}

}  // namespace kdos
