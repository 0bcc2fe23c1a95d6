// Finding the program file: ".COM" before ".EXE", the current directory
// before every PATH directory, each candidate a full, upper-case path.
#include "launch/launch.h"

extern "C" {

Dta SearchDta;
const char ExecutableExtensions[6] = {'C', 'O', 'M', 'E', 'X', 'E'};

}  // extern "C"

extern "C" uint8_t FoldPathChar(uint8_t c)
{
    if (c >= 'a' && c <= 'z')
        return c - ('a' - 'A');
    if (c == '/')
        return '\\';
    if (c == ';')
        return 0;
    return c;
}

// The folded character i bytes into the text at p, within its segment.
__attribute__((noinline)) static uint8_t FoldedAt(FarAddr p, uint16_t i)
{
    return FoldPathChar(PeekByte(FarSeg(p), FarOff(p) + i));
}

// Copies the folded text at `src` up to the character that folds to zero,
// writing at most 256 bytes (always zero-terminated); gives the length of
// the source text, which says whether it fitted.
__attribute__((noinline)) static uint16_t CopyFoldedFar(char* dst, FarAddr src)
{
    for (uint16_t n = 0;; ++n) {
        // Past the 255th character only the last byte is written, and the
        // zero ends up there.
        uint8_t c = FoldedAt(src, n);
        dst[n < 255 ? n : 255] = c;
        if (!c)
            return n;
    }
}

extern "C" void CopyFolded(char* dst, const char* src)
{
    CopyFoldedFar(dst, NearToFar(src));
}

extern "C" bool CompareFolded(FarAddr a, FarAddr b, uint16_t n)
{
    if (!n)
        return false;
    // From the last character back: the order does not change the answer.
    unsigned i = n;
    do {
        --i;
        if (FoldedAt(a, i) != FoldedAt(b, i))
            return false;
    } while (i);
    return true;
}

extern "C" uint16_t WalkEnvironment(uint16_t env, const char* name, TextsEqual* equal)
{
    const FarAddr text = NearToFar(name);
    const uint16_t length = equal ? NameLength(name) : 0;
    uint16_t start = 0;
    for (uint16_t end = 0;; ++end) {
        if (PeekByte(env, end)) {
            // This string's zero would lie at ENV_LIMIT or above.
            if (end >= ENV_LIMIT - 1)
                return ENV_NONE;
            continue;
        }
        if (end == start)
            return equal ? ENV_NONE : start;
        if (equal && equal(MakeFar(env, start), text, length))
            return start;
        start = end + 1;
    }
}

extern "C" FarAddr FindEnvironmentEntry(const char* text)
{
    uint16_t env = GET_FAR(DosGetPsp(), Psp, environment);
    if (!env)
        return 0;
    uint16_t at = WalkEnvironment(env, text, CompareFolded);
    return at == ENV_NONE ? 0 : MakeFar(env, at);
}

// ------------------------------------------------------------ full paths --

// The path being assembled: characters past the 256th are counted, not
// written, and make the path unusable.
static char* fullOut;
static uint16_t fullLength;

static void Put(char c)
{
    uint16_t n = fullLength++;
    if (n < 256)
        fullOut[n] = c;
}

static void AppendText(const char* s)
{
    while (*s)
        Put(*s++);
}

static bool EndsInBackslash()
{
    return fullLength <= 256 && FoldPathChar(fullOut[fullLength - 1]) == '\\';
}

// 2 for a drive prefix ("C:"), 1 for two backslashes, 0 for none.  The
// text is rooted when the character at that index is a backslash: for two
// backslashes it is the second of them.
static uint8_t PrefixKind(const char* t)
{
    uint8_t a = FoldPathChar(t[0]);
    if (!a)
        return 0;
    // Only a colon folds to a colon, and only the two slashes to a backslash.
    char b = t[1];
    if (b == ':')
        return 2;
    if (a != '\\')
        return 0;
    return b == '\\' || b == '/';
}

static bool Rooted(const char* t, uint8_t kind)
{
    return FoldPathChar(t[kind]) == '\\';
}

// Folds the path in place and resolves its "." and ".." components.  The
// path starts with a drive or server prefix whose first character is
// folded already and whose second is a colon or a backslash, so no rule
// ever looks before the start.
static void Normalise(char* path)
{
    char* from = path + 1;
    char* to = from;
    for (;;) {
        uint8_t c = FoldPathChar(*from++);
        if ((c == '\\' || !c) && to[-1] == '.') {
            char* dot = to - 1;
            bool twoDots = dot[-1] == '.';
            if (twoDots)
                --dot;
            if (dot[-1] == '\\') {
                to = dot - 1;
                // Back to the previous backslash, unless the drive or the
                // server prefix is all that is left.
                if (twoDots && to[-1] != ':' && !(to[-1] == '\\' && to != path + 1 && to[-2] == '\\'))
                    while (to != path && *--to != '\\') {
                    }
            }
        }
        *to++ = c;
        if (!c)
            break;
    }
    --to;
    uint16_t n = to - path;
    if (n && n < 255 && to[-1] == ':') {
        to[0] = '\\';
        to[1] = 0;
    }
}

extern "C" void MakeFullPath(char* out, const char* name, const char* directory)
{
    uint8_t nameKind = PrefixKind(name), dirKind = PrefixKind(directory);
    fullOut = out;
    fullLength = 2;
    if (nameKind || dirKind) {
        const char* prefix = nameKind ? name : directory;
        out[0] = FoldPathChar(prefix[0]);
        out[1] = prefix[1];
    } else {
        out[0] = 'A' + DosCurrentDrive();
        out[1] = ':';
    }
    // Both kinds of prefix are two characters long.
    const char* restOfName = nameKind ? name + 2 : name;
    const char* restOfDir = dirKind ? directory + 2 : directory;

    if (!Rooted(name, nameKind)) {
        // With a prefix on the name, the path starts with its folded drive.
        if ((!nameKind || (dirKind && (uint8_t)fullOut[0] == FoldPathChar(directory[0])))
            && Rooted(directory, dirKind)) {
            AppendText(restOfDir);
        } else {
            // The current directory of the prefix's drive, after the
            // prefix and a backslash.
            char* const current = fullOut + 3;
            current[-1] = '\\';
            fullLength = 3;
            if (DosCurrentDirectory(fullOut[0] - 'A' + 1, current))
                fullLength += NameLength(current);
        }
        if (!EndsInBackslash())
            Put('\\');
    }
    AppendText(restOfName);
    Put(0);
    if (fullLength > 256) {
        fullOut[0] = 0;
        return;
    }
    Normalise(fullOut);
}

// ----------------------------------------------------------- the search --

extern "C" FarAddr NextPathDirectory(char* out, FarAddr cursor)
{
    if (!cursor) {
        cursor = FindEnvironmentEntry("PATH=");
        if (!cursor)
            return 0;
        cursor += 5;
    }
    uint16_t length = CopyFoldedFar(Candidate, cursor);
    const FarAddr end = cursor + length;
    out[0] = 0;
    if (length < 256)
        MakeFullPath(out, Candidate, "");
    return PeekFar8(end) ? end + 1 : 0;
}

// Read-only, hidden, system and archived files; no directories.
static const uint16_t ATTRIBUTES_FILES = 0x27;

// Find-first into SearchDta: true when a file was found, whose entry
// SearchDta then holds.  SearchDta stays our DTA from the first search on:
// no other part of ours uses one (the default one, at 80h of our PSP, is
// the command line that the entry prompt offers), and DOS gives the
// program its own at the load.
extern "C" bool FindEntry(const char* pattern)
{
    DosSetDta(NearToFar(&SearchDta));
    return DosFindFirst(pattern, ATTRIBUTES_FILES);
}

// Find-first on the Candidate: accepted when it names a file whose
// extension searched for is COM or EXE; the full path then goes to `name`.
static bool Accept(char* name)
{
    if (!Candidate[0] || !FindEntry(Candidate))
        return false;
    const char* e = ExecutableExtensions;
    do {
        if (CompareFolded(NearToFar(SearchDta.templateExt), NearToFar(e), 3)) {
            CopyFolded(name, Candidate);
            return true;
        }
        e += 3;
    } while (e != ExecutableExtensions + 6);
    return false;
}

extern "C" bool FindProgramFile(char* name)
{
    bool found = false;
    FarAddr cursor = 0;
    bool first = true;
    SearchDirectory[0] = 0;
    for (;;) {
        // An empty path is one that did not fit its buffer: not found.
        MakeFullPath(Candidate, name, SearchDirectory);
        if (first)
            memcpy(FirstCandidate, Candidate, sizeof Candidate);
        if ((first || !CompareFolded(NearToFar(Candidate), NearToFar(FirstCandidate), NameLength(FirstCandidate)))
            && Accept(name)) {
            found = true;
            break;
        }
        if (!first && !cursor)
            break;
        first = false;
        // Empty still when there is no PATH; a later call empties it first.
        cursor = NextPathDirectory(SearchDirectory, cursor);
        if (!SearchDirectory[0] && !cursor)
            break;
    }
    return found;
}

extern "C" void CandidateLoop(void)
{
    // The name goes to ExecName, with room left for ".COM" and the zero:
    // a longer name names no file, is not sought, and leaves ExecName
    // empty.  The last backslash, slash or dot in it tells whether its
    // last element has a type.
    char* end = ExecName;
    char last = 0;
    for (const char* s = (const char*)ProgramSpec; *s; ++s) {
        if (end == ExecName + sizeof ExecName - 5) {
            ExecName[0] = 0;
            return;
        }
        char c = *s;
        if (c == '\\' || c == '/' || c == '.')
            last = c;
        *end++ = c;
    }
    *end = 0;
    if (last != '.') {
        // ".COM", then ".EXE".  A search that fails leaves ExecName as it
        // was, so only the extension changes.
        end[4] = 0;
        __builtin_memcpy(end, ".COM", 4);
        if (FindProgramFile(ExecName))
            return;
        __builtin_memcpy(end, ".EXE", 4);
    }
    FindProgramFile(ExecName);
}
