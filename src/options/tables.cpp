// The option vocabulary: letter and keyword tables joined into table sets,
// the lookup of an option by keyword or letter, and the flag handlers.
#include "options/options.h"
#include "control/control.h"

namespace {

constexpr LetterRow Flag(uint8_t letter, uint8_t mask)
{
    return LetterRow{letter, VALUE_SIGN, mask, SetOptionFlag};
}

constexpr LetterRow MainLetters[] = {
    Flag('R', OPT_REPORT),   Flag('P', OPT_PAUSE),      Flag('N', OPT_NOPAUSE),
    Flag('E', OPT_ENVLOW),   Flag('Z', OPT_ZEROENV),    Flag('D', OPT_NOAUTOEXEC),
    Flag('F', OPT_FCBDRIVE), Flag('S', OPT_FAKESTUB),
    {'?', VALUE_COMMAND_LINE, 0, ShowUsage},            LetterRow{0, 0, 0, 0},
};

// Name length, name, letter; a name length of 0 ends it.
const uint8_t MainKeywords[] =
    "\x06REPORTR"
    "\x05PAUSEP"
    "\x07NOPAUSEN"
    "\x06" "ENVLOWE"
    "\x07ZEROENVZ"
    "\x0ANOAUTOEXECD"
    "\x08" "FCBDRIVEF"
    "\x08" "FAKESTUBS";  // the string's own zero ends the table

// Characters with a meaning of their own wherever an option may stand.
constexpr LetterRow LineLetters[] = {
    {';', VALUE_NONE, 0, StopOptions},
    {'*', VALUE_NONE, 0, StopOptions},
    {'#', VALUE_NONE, 0, StopOptions},
    {'@', VALUE_STRING | VALUE_DETACHED, 0, OptionFileHandler},
    {'[', VALUE_STRING | VALUE_DETACHED, 0, SectionHandler},
    {']', VALUE_STRING | VALUE_DETACHED, 0, StopOptions},
    {0, 0, 0, 0},
};

uint8_t Upper(uint8_t c)
{
    return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
}

// Every chain ends with LineTableSet, and holds it once.
__attribute__((noinline)) OptionTableSet* NextSet(OptionTableSet* set)
{
    if (set->next)
        return set->next;
    return set == &LineTableSet ? 0 : &LineTableSet;
}

}  // namespace

extern "C" {

OptionTableSet MainTableSet = {MainLetters, MainKeywords, 0, TABLESET_NEED_SWITCH};
OptionTableSet LineTableSet = {LineLetters, 0, 0, 0};

// Keywords go before letters: a whole keyword names its letter, and the
// letter search starts in the set that held the keyword.  Every set has
// letter rows; the keywords may be missing (LineTableSet has none).
const LetterRow* LookupOption(const uint8_t* text, OptionTableSet* set, uint16_t* nameLength)
{
    OptionTableSet* from = set;
    uint8_t letter;
    uint16_t length = 1;
    for (OptionTableSet* s = set; s; s = NextSet(s)) {
        // Word-sized lengths: byte values would claim the few byte
        // registers and go to the stack.  A record is its name and 2
        // bytes long.
        for (const uint8_t* k = s->keywords; k && *k; k += *k + 2) {
            const uint8_t* name = k + 1;
            unsigned i = 0;
            while (i < *k && Upper(text[i]) == name[i])
                ++i;
            if (i == *k) {
                letter = name[i];
                length = i;
                from = s;
                goto search_letters;
            }
        }
    }
    letter = Upper(*text);
search_letters:
    *nameLength = length;
    for (OptionTableSet* s = from; s; s = NextSet(s))
        for (const LetterRow* row = s->letters; row->letter; ++row)
            if (row->letter == letter
                && !(row->valueType & VALUE_COMMAND_LINE && set->flags & TABLESET_IN_FILE))
                return row;
    return 0;
}

// One routine for the eight flag options: the row's mask names the bit.
HandlerResult SetOptionFlag(OptionTableSet*, const LetterRow* row, uint16_t value, const char*)
{
    // The bits where value differs, within the mask, flipped: the row's
    // bit becomes value's, every other bit stays.
    OptionFlags ^= (OptionFlags ^ value) & row->mask;
    return HANDLER_CONTINUE;
}

HandlerResult StopOptions(OptionTableSet*, const LetterRow*, uint16_t, const char*)
{
    return HANDLER_STOP;
}

}  // extern "C"
