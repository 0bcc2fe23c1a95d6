// The DOS and BIOS model behind Machine: DOS's own state (what DOS keeps in
// its data segment: the current and the shell's PSP, the DTA, the strategy,
// the return code, the file tables, ...; and what has no place in guest
// memory: open host files, the typed-ahead keys, callbacks in flight) and
// the services, one source file per concern:
//   memory.cpp   MCB chain, 48h/49h/4Ah/58h
//   process.cpp  PSPs, EXEC, terminate, the shell
//   files.cpp    drives and host folders, handles, find-first, 29h, paths
//   console.cpp  02h/09h/0Ah, Ctrl-C, INT 16h and the BIOS key buffer
//   system.cpp   the INT 21h dispatcher, versions, vectors, List of Lists
// The DOS structures themselves live in guest memory only, read and
// written there by their fields (dos/layout.h).  The model reaches the
// PC through Hardware (hardware.h) and nothing else.
#pragma once

#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "machine.h"

namespace kdos {

// Fixed places in guest memory.
enum : uint16_t {
    BDA_SEG = 0x0040,
    DOS_SEG = 0x0070,          // DOS's data: List of Lists, DPBs, device header
    LOL_OFF = 0x0026,          // List of Lists (the first MCB's segment just below it)
    BLOCKDEV_OFF = 0x0080,     // a block device header, for INT 24h's BP:SI
    NULDEV_OFF = LOL_OFF + offsetof(ListOfLists, nulDevice),
    DPB_OFF = 0x0100,          // DPBs, DPB_SIZE bytes each
    DPB_SIZE = 0x21,
    FIRST_MCB_SEG = 0x0120,
};

// The BIOS data area (BDA_SEG): memory size, and the keyboard buffer from
// KB_START to KB_END with its head and tail pointers.
enum : uint16_t {
    BDA_EQUIPMENT = 0x10,
    BDA_MEMORY_KB = 0x13,
    KB_HEAD = 0x1A, KB_TAIL = 0x1C, KB_START = 0x1E, KB_END = 0x3E,
    BDA_VIDEO_MODE = 0x49, BDA_COLUMNS = 0x4A, BDA_PAGE_SIZE = 0x4C, BDA_CURSOR = 0x50,
    BDA_CURSOR_SHAPE = 0x60, BDA_PAGE = 0x62, BDA_CRTC_PORT = 0x63,
    BDA_TICKS = 0x6C, BDA_MIDNIGHT = 0x70,
    BDA_KB_START = 0x80, BDA_KB_END = 0x82,
    BDA_ROWS = 0x84, BDA_CHAR_HEIGHT = 0x85,
};

// DOS's tables in its data segment (DOS_SEG), below the first MCB: the
// country-dependent tables of 65h, the SDA with the InDOS flag, a media
// ID byte.
enum : uint16_t {
    SDA_OFF = 0x0480,          // swappable data area: 00h critical error flag, 01h InDOS
    SDA_ERROR = 0x04, SDA_DTA = 0x0C, SDA_PSP = 0x10, SDA_RETURN_CODE = 0x14, SDA_DRIVE = 0x16,
    SDA_SIZE = 0x80, SDA_SIZE_IN_DOS = 0x18,
    NLS_UPPER_OFF = 0x0500,    // word 128, then the upper case of 80h-FFh
    NLS_FILE_UPPER_OFF = 0x0590,
    NLS_TERMINATORS_OFF = 0x0620,
    NLS_COLLATE_OFF = 0x0660,  // word 256, then the sort weight of each character
    NLS_DBCS_OFF = 0x0770,     // word 0: no lead bytes; a 0000h pair follows
    MEDIA_ID_OFF = 0x0778,     // outside the SDA (5D06h reports it swappable) and the DBCS table
};

// The time and date on the machine's clock.
struct ClockTime {
    unsigned year = 1980, month = 1, day = 1, weekday = 0;
    unsigned hour = 0, minute = 0, second = 0, hundredth = 0;
};

// ROM entry points: F000:(id * 16).  The hooked ones start with a NOP the
// model intercepts, followed by IRET.
enum RomId : uint16_t {
    ROM_INT21 = 1, ROM_INT20, ROM_INT16, ROM_RESUME, ROM_FAULT, ROM_IRET,
    ROM_CTRLC_DEFAULT, ROM_CRITICAL_DEFAULT, ROM_INT10, ROM_INT29,
    ROM_INT11, ROM_INT12, ROM_INT15, ROM_INT1A, ROM_INT2F, ROM_INT67, ROM_CASE_MAP, ROM_CPM, ROM_COUNT
};
inline uint16_t rom_off(RomId id) { return uint16_t(id * 16); }

// Registers as DOS keeps them in its frame on the caller's stack:
// AX BX CX DX SI DI BP DS ES, lowest address first, then IP CS FLAGS.
struct Frame {
    uint16_t ax, bx, cx, dx, si, di, bp, ds, es;
    uint8_t al() const { return uint8_t(ax); }
    uint8_t ah() const { return uint8_t(ax >> 8); }
    uint8_t bl() const { return uint8_t(bx); }
    uint8_t dl() const { return uint8_t(dx); }
    uint8_t dh() const { return uint8_t(dx >> 8); }
    void set_al(uint8_t v) { ax = uint16_t((ax & 0xFF00) | v); }
    void set_ah(uint8_t v) { ax = uint16_t((ax & 0x00FF) | (v << 8)); }
};

// One INT 21h call being served.
struct Call {
    uint16_t ss = 0;
    uint16_t user_sp = 0;    // SP pointing at the caller's IP, CS, FLAGS
    bool switched = false;   // registers were stored below user_sp
    Frame r{};
    bool carry = false;
    bool zero_flag_set = false, zero_flag = false;
    bool keep_error = false;  // a carry that 59h does not report
};

enum class Outcome { Done, Redirected };

struct OpenFile {
    FILE* f = nullptr;
    uint32_t pos = 0;
    uint32_t size = 0;
    int refs = 0;
    bool console = false;     // a character device: CON, AUX, PRN or NUL
    bool nul = false;         // ... NUL: reads end at once, writes vanish
    bool raw = false;         // binary mode (4401h, bit 5)
    bool written = false;
    uint8_t drive = 2;        // a file's drive, 0 = A:
    std::string dos_name;
    std::string host;         // a file's host path
    // 5701h: the date and time to give the file when it is closed.
    bool stamp = false;
    uint16_t stamp_time = 0, stamp_date = 0;
};

// A directory entry of a host folder as DOS sees it (files.cpp).
struct FolderEntry {
    std::string name11;   // FCB form: 8 + 3 characters, blank padded
    std::string host;     // the host's name
    bool dir = false;
    uint32_t size = 0;
    long long mtime = 0;
};

struct Dos {
    Hardware& hw;
    const Config& cfg;
    Dos(Hardware& hardware, const Config& config) : hw(hardware), cfg(config) {}
    // The files still open when the machine goes (the shell's redirected
    // standard input and output among them) are closed.
    ~Dos();
    Dos(const Dos&) = delete;
    Dos& operator=(const Dos&) = delete;
    // What the programs wrote is in the host files: at the end of a run,
    // while the shell still holds its redirected standard output.
    void flush_files();

    // ---- DOS's state ----
    uint16_t current_psp = 0;
    uint16_t shell_psp = 0;         // the resident shell every run starts from
    Far dta;
    uint8_t strategy = 0;
    bool umb_linked = false;
    uint16_t last_return = 0;       // 4Dh: type in AH, code in AL
    bool break_on = false;
    uint8_t current_drive = 2;      // 0 = A:
    std::string cur_dir[26];        // DOS form, no leading backslash
    std::vector<OpenFile> sft;      // index = system file number
    std::vector<std::string> search_dirs;  // host folders of find-first searches
    // The number a search keeps for its host folder (in the DTA or the
    // FCB), the folder added when no search had it yet.
    uint16_t search_dir_id(const std::string& dir);
    uint16_t startup_block = 0;
    // The program the last EXEC loaded: its entry point and PSP.
    Far last_exec;
    uint16_t exec_psp = 0;
    // Continuations of callbacks in flight, innermost last.
    std::vector<std::function<void()>> resume;
    // The keyboard and the console's input.
    std::deque<uint16_t> typed;     // keys not yet in the BIOS buffer
    uint8_t pending_scan = 0;       // second byte of an extended key (01h/07h/08h)
    std::string con_pending;        // cooked console input not yet read (3Fh)
    bool key_awaited = false;       // the key source is asked by a read, not a test
    // 59h: the last error and where it happened.
    uint16_t last_error = 0;
    // The clock: clock_base ticks (since 1980-01-01) when the machine had
    // executed clock_blocks blocks; the day INT 1Ah 00h last reported.
    uint64_t clock_base = 0, clock_blocks = 0, clock_day_seen = 0;
    bool verify = false;            // 2Eh
    // The current PSP and DTA as last written into the SDA.
    uint16_t sda_psp = 0;
    Far sda_dta;

    uint16_t memory_top() const { return uint16_t(cfg.conventional_kb * 64); }
    // A process starts with its DTA over its command tail, at PSP:0080h.
    static Far default_dta(uint16_t psp) { return Far{psp, offsetof(Psp, tailLength)}; }
    Far list_of_lists() const { return Far{DOS_SEG, LOL_OFF}; }
    // The word just below the List of Lists: the first MCB's segment.
    Far first_mcb_word() const { return Far{DOS_SEG, uint16_t(list_of_lists().off + LOL_FIRST_MCB)}; }

    // ---- system.cpp ----
    void boot();
    void int21();                       // ROM entry of INT 21h
    void dispatch(Call& c);             // serve one call
    void finish(Call& c);               // return to the caller
    Outcome function(Call& c);          // the function itself
    void raise_callback(uint8_t vec, Call& c, const Frame& regs, uint16_t base_sp,
                        std::function<void(uint16_t sp)> cont);
    void on_resume();
    uint16_t true_version() const;
    uint8_t lastdrive() const;
    void sda_in();                  // a PSP or DTA a program set in the SDA
    void sda_out();                 // DOS's state into the SDA
    void cpm_entry();               // CALL 5: the frame of an INT 21h, AH = CL

    // ---- memory.cpp ----
    uint16_t first_mcb() const;     // as the List of Lists names it
    // The chain DOS allocates from (through upper memory when it is linked).
    McbChain chain() const;
    // Every MCB: upper memory's too when it is not linked.
    McbChain every_mcb() const;
    uint16_t last_conventional_mcb() const;
    uint32_t alloc(uint16_t paras, uint16_t owner, uint16_t* largest, uint8_t strat);
    uint16_t free_block(uint16_t seg);   // DOS error or 0
    uint16_t resize(uint16_t seg, uint16_t paras, uint16_t* largest);
    void free_owned_by(uint16_t psp);
    void merge_free(uint16_t mcb);
    void make_mcb(uint16_t seg, char type, uint16_t owner, uint16_t size);
    void set_umb_link(bool on);

    // ---- process.cpp ----
    void build_shell();
    void setup_psp(uint16_t psp, uint16_t parent, uint16_t top, uint16_t env);
    Outcome exec(Call& c);
    Outcome load_overlay(Call& c, const std::vector<uint8_t>& file, const ExeHeader* h);  // 4B03h
    void terminate(uint8_t code, uint8_t type);
    uint16_t copy_environment(uint16_t src, const std::string& path, uint16_t owner, uint16_t* err);
    void shell_exec(const std::string& program, const std::string& args);

    // ---- files.cpp ----
    Outcome files(Call& c);
    Outcome ioctl(Call& c);         // 44h
    // The host folder of a DOS path to a directory ("C:" is the drive's
    // current one); "" with err 3 when it is missing.
    std::string host_folder(const std::string& dos, uint16_t* err, int* drive);
    // A host folder's entries with DOS names, sorted by name.
    std::vector<FolderEntry> folder_entries(const std::string& dir);
    static void dos_time_of(long long t, uint16_t* time, uint16_t* date);

    // ---- fcb.cpp ----
    Outcome fcb(Call& c);           // 0Fh-17h, 21h-24h, 27h, 28h
    // A device name (CON, NUL, AUX, PRN, ... with any extension, in any
    // folder): its system file number; -1 when the name is a file's.
    int device_file(const std::string& dos_name);
    // 0 when the folder a device's name is given in exists, else 3.
    uint16_t device_folder(const std::string& dos_name);
    int new_handle(const OpenFile& of, uint16_t* err);  // the JFT slot, -1 with err
    // A host file opened for DOS, as the system file table keeps it: one
    // reference, its size as it stands.
    static OpenFile host_file(FILE* f, const std::string& dos_name, const std::string& host, uint8_t drive);
    // The first free entry of the system file table after the three
    // standard devices', given `of`: its number, -1 when none is left
    // below FFh (the number of a closed handle).
    int add_system_file(const OpenFile& of);
    // Writes n bytes at `pos` of an open host file: the bytes written.  The
    // file counts as written to, and its size takes them in.
    static size_t write_at(OpenFile& f, uint32_t pos, const void* data, size_t n);
    // The open system file that handle `h` of the current process names,
    // its number in `*number`; nullptr for a handle out of range or closed.
    OpenFile* handle_file(uint16_t h, uint8_t* number = nullptr);
    uint8_t parse_fcb(uint16_t ds, uint16_t& si, uint16_t es, uint16_t di, uint8_t al);
    // DOS path -> host path.  err = DOS error (2, 3, 0Fh) or 0.
    std::string host_path(const std::string& dos, uint16_t* err, int* drive = nullptr,
                          std::string* canonical = nullptr);
    bool drive_exists(int d) const;
    bool drive_ready(int d) const;
    Outcome critical_error(Call& c, int drive);
    int jft_slot_free(uint16_t psp);
    void close_handle(uint16_t psp, uint16_t h);
    void inherit_handles(uint16_t parent, uint16_t child);
    void close_all(uint16_t psp);
    // Handle 0 of `psp` on a host file, read-only.
    void redirect_input(uint16_t psp, const std::string& host);
    // Handle 1 of `psp` on a host file, created or emptied.
    void redirect_output(uint16_t psp, const std::string& host);
    // The next byte of the current process's standard input when handle 0
    // is a file (throws at its end), -1 when it is the console.
    int input_byte();
    // Whether standard input, when it is a file, has a byte left (1) or is
    // at its end (0); -1 when it is the console.
    int input_waiting();
    // Writes to handle `h` of the current process when it is a file, not a
    // device: false (nothing written) when it is the console.
    bool write_redirected(uint16_t h, const std::string& s);

    // ---- bios.cpp ----
    void video_boot();
    void int10();
    void bios(RomId id);            // INT 11h, 12h, 15h, 1Ah, 2Fh, 67h
    void clock_boot();
    uint64_t clock_now() const;     // ticks since 1980-01-01
    void clock_set(uint64_t ticks);
    void clock_tick();              // the tick count into the BIOS data area
    ClockTime clock_time() const;
    bool clock_set_date(unsigned year, unsigned month, unsigned day);
    bool clock_set_time(unsigned hour, unsigned minute, unsigned second, unsigned hundredth);

    // ---- nls.cpp ----
    void nls_boot();
    Outcome country(Call& c);       // 38h, 65h, 66h, 63h
    uint8_t upper_char(uint8_t ch) const;

    // ---- console.cpp ----
    Outcome console(Call& c);
    void int16();
    // A key in the BIOS buffer, moved there from the typed keys or the key
    // source if need be.  `wait`: asked by a read that waits for a key,
    // not by a test for one.
    bool bios_key_available(bool wait = false);
    uint16_t bios_peek();
    uint16_t bios_read();            // throws when no key is left
    bool bios_stuff(uint16_t k);
    bool check_ctrl_c(Call& c);      // true: INT 23h raised
    Outcome raise_ctrl_c(Call& c);
    void echo(char ch);
    void echo(const std::string& s);
};

// Little helpers shared by the service files.
std::string upper(std::string s);

}  // namespace kdos
