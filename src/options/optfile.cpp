// Option files and sections: the handlers of the "@" and "[" rows, the
// file access, the line reader and the section filter.
#include "options/options.h"
#include "console/console.h"

enum : uint8_t {
    CR = 0x0D,
    LF = 0x0A,
    PIECE = 127,               // the bytes a line may take, its end included
    READ = PIECE + 1,          // read at a time: a piece and the byte behind it
};
static constexpr uint16_t MAX_FILE_SIZE = 0xFF80;

extern "C" {
uint16_t OptionLineNumber;

// The current section: the name the last header gave (in StringSpace) and
// its length counting the zero; length 0 until a header is seen.  Both
// flags last for the whole run, like the section itself.
const char* SectionName;
uint8_t SectionLength;
uint8_t SectionReportPending;
uint8_t AllOthersAllowed = 1;
}

static uint8_t Continuation;           // the next piece goes on with a long line
static uint16_t BytesLeft;             // of the size measured, not yet taken as lines
static_assert(sizeof ReadBuffer == READ + 1, "a read and the CR put behind it");

// The reports and the warning that name the option file or the current
// section; the name fields are filled in when the name is known.
static MessageItem ProcessingMessage[] = {
    MsgText(MSG_REPORT | MSG_MORE, "Processing option file $"),
    MsgField(0, 0, 0),
};
static MessageItem MissingMessage[] = {
    MsgText(MSG_WARNING | MSG_MORE, "Missing or invalid option file $"),
    MsgField(0, 0, 0),
};
static MessageItem SectionMessage[] = {
    MsgText(MSG_REPORT | MSG_MORE, "Effective section is [$"),
    MsgField(MSG_MORE, 0, 0),
    MsgText(0, "]$"),
};

// The handle of the option file being read, or -1 when it could not be
// opened.  Option files do not nest.
static int OptionFile;

// Move the file pointer back from where it stands by `bytes`.
static void SeekBack(uint16_t bytes)
{
    DosSeek(OptionFile, SEEK_FROM_CURRENT, -(int32_t)bytes);
}

// The drive parameter blocks in DOS's chain, counted up to 27 (a chain
// that does not end by then is taken as 27).
static uint8_t CountDriveBlocks(FarAddr list)
{
    uint8_t blocks = 0;
    uint16_t seg = FarSeg(list), off = FarOff(list) + offsetof(ListOfLists, firstDpb);
    for (;;) {
        uint16_t next = PeekWord(seg, off);
        seg = PeekWord(seg, off + 2);
        if (next == 0xFFFF || ++blocks > 26)
            return blocks;
        off = next + offsetof(DpbLink, next);
    }
}

// Raise the count at seg:off to `blocks`, if it is lower; gives the count
// as it was.
static uint8_t RaiseCount(uint16_t seg, uint16_t off, uint8_t blocks)
{
    const uint8_t count = PeekByte(seg, off);
    if (count < blocks)
        PokeByte(seg, off, blocks);
    return count;
}

// Open the option file `name` for reading.  From DOS 6 on, the drive
// counts in the List of Lists (block devices, LASTDRIVE) are raised to the
// number of drive parameter blocks while the file is opened, so that every
// drive with a block can be named; the counts are put back afterwards.
// The handle, or -1.
extern "C" int OpenOptionFile(const char* name)
{
    const FarAddr list = DosListOfLists();
    const uint16_t lol = FarSeg(list), at = FarOff(list);
    const uint8_t blocks = (uint8_t)DosVersion >= 6 ? CountDriveBlocks(list) : 0;
    const uint8_t devices = RaiseCount(lol, at + offsetof(ListOfLists, blockDevices), blocks);
    const uint8_t lastDrive = RaiseCount(lol, at + offsetof(ListOfLists, lastDrive), blocks);
    const int handle = DosOpenForReading(name);
    PokeByte(lol, at + offsetof(ListOfLists, blockDevices), devices);
    PokeByte(lol, at + offsetof(ListOfLists, lastDrive), lastDrive);
    return handle;
}

// Compare the current section with a length-prefixed name: a character of
// the name with bit 5 set stands for itself in either case.
static bool SectionIs(const uint8_t* name)
{
    uint8_t n = *name;
    if (n != SectionLength)
        return false;
    for (const uint8_t* s = (const uint8_t*)SectionName; n; --n) {
        const uint8_t c = *++name;
        if ((uint8_t)(*s++ | (c & 0x20)) != c)
            return false;
    }
    return true;
}

// Whether a line that is not a header applies under the current section.
static bool LineApplies()
{
    if (SectionLength == 0)
        return true;
    // A match with CONFIG ends ALL OTHERS.  (Only the first line under a
    // header, with the report pending, can find it still allowed: every
    // line under the same header matches the same way.)
    if (SectionIs(ConfigValue)) {
        AllOthersAllowed = 0;
    } else if (!(AllOthersAllowed && SectionIs(AllOthersName))) {
        return false;
    }
    if (SectionReportPending) {
        ShowMessage(SectionMessage);
        SectionReportPending = 0;
    }
    return true;
}

// The size of the open file taken as the bytes left to read, with the file
// pointer put back at its start; false when the size cannot be learnt or
// the file is too large.  No more bytes are read than this size: a device
// measures 0 and gives nothing, however much it would deliver.
static bool MeasureOptionFile()
{
    // A failure gives -1.
    const int32_t size = DosFileSize(OptionFile);
    if (size < 0 || size > MAX_FILE_SIZE)
        return false;
    BytesLeft = size;
    SeekBack(size);
    return true;
}

// The next piece of the file into ReadBuffer, at most READ bytes of what
// the measured size leaves: the bytes read, 0 at the end, -1 when the read
// fails.
static int ReadPiece()
{
    if (BytesLeft == 0)
        return 0;
    return DosRead(OptionFile, ReadBuffer, BytesLeft < READ ? BytesLeft : (uint16_t)READ);
}

// The report of a line longer than a piece, with its number.
static void ReportOverflow()
{
    static MessageItem overflow[2] = {
        MsgText(MSG_REPORT | MSG_MORE, "Line length overflow at line #$"),
        MsgNumber(0, NUMBER_DECIMAL, 0),
    };
    overflow[1].second.word = OptionLineNumber;
    ShowMessage(overflow);
}

// Whether the first line of the piece read is a section header: its first
// character above the blank is a "[".  The bytes looked at run to the
// line's end, or to the 127th byte, which a longer line leaves to its next
// piece: a "[" there makes the blanks in front of it a header too.
static bool IsHeaderLine()
{
    const uint8_t* c = ReadBuffer;
    while (*c <= ' ' && *c != CR && *c != LF && c != ReadBuffer + PIECE - 1)
        ++c;
    return *c == '[';
}

// The first line of the `n` bytes read, ended with the CR the parser looks
// for; gives the bytes the line takes of the file.  A line ends at a CR, a
// CR LF pair or a lone LF; the end goes with the line.
static uint16_t SplitLine(uint16_t n)
{
    uint8_t* const b = ReadBuffer;
    for (uint16_t i = 0;; ++i) {
        const uint8_t c = b[i];
        if (c == CR || c == LF) {
            // A LF right behind a CR goes with it (the byte read behind
            // the piece is there to show it); the CR behind the bytes
            // read is no part of the file.
            b[i] = CR;
            if (i != n) {
                ++i;
                if (c == CR && b[i] == LF)
                    ++i;
            }
            return i;
        }
        if (i == PIECE - 1) {
            // No line end among the first 127 bytes: the line is the
            // first 126, and the next piece, which goes on with the line,
            // starts at the 127th.
            b[i] = CR;
            Continuation = 1;
            ReportOverflow();
            return i;
        }
    }
}

// Read the open file line by line and parse the lines that apply; false
// when a read fails.
static bool ParseOptionLines(OptionTableSet* set)
{
    int got;
    while ((got = ReadPiece()) > 0) {
        const uint16_t n = got;
        // The CR behind the bytes read ends a last line that has none of
        // its own, a single byte included; it is no part of the file.
        ReadBuffer[n] = CR;
        if (!Continuation)
            ++OptionLineNumber;
        Continuation = 0;
        const bool header = IsHeaderLine();
        const uint16_t taken = SplitLine(n);
        BytesLeft -= taken;
        if (header || LineApplies())
            ParseOptions(NearToFar(ReadBuffer), set);
        SeekBack(n - taken);
    }
    return got == 0;
}

// The option file's lines, parsed while the line that named the file waits
// in the save area.  False when the file is too large, its size cannot be
// learnt or a read fails.
static bool ReadOptionLines(OptionTableSet* set)
{
    CopyLine(SaveArea, TokenBuffer);
    ShowMessage(ProcessingMessage);
    const bool done = MeasureOptionFile() && ParseOptionLines(set);
    CopyLine(TokenBuffer, SaveArea);
    return done;
}

extern "C" HandlerResult OptionFileHandler(OptionTableSet* set, const LetterRow*, uint16_t value,
                                           const char* text)
{
    if (set->flags & TABLESET_IN_FILE)
        return HANDLER_CONTINUE;
    OptionLineNumber = 0;
    Continuation = 0;
    set->flags = (set->flags & ~TABLESET_NEED_SWITCH) | TABLESET_IN_FILE;
    // The file is named as the parser stored it, in a field as wide as
    // the length handed over with it.
    ProcessingMessage[1].first.word = MissingMessage[1].first.word = value;
    ProcessingMessage[1].second.text = MissingMessage[1].second.text = text;
    OptionFile = OpenOptionFile(text);
    if (OptionFile < 0 || !ReadOptionLines(set))
        ShowMessage(MissingMessage);
    if (OptionFile >= 0)
        DosClose(OptionFile);
    return HANDLER_CONTINUE;
}

extern "C" HandlerResult SectionHandler(OptionTableSet*, const LetterRow*, uint16_t value,
                                        const char* text)
{
    SectionName = text;
    SectionLength = (uint8_t)value;
    SectionMessage[1].first.word = value - 1;  // without the zero
    SectionMessage[1].second.text = text;
    SectionReportPending = 1;
    return HANDLER_CONTINUE;
}
