// The option tables as they lie in the image, for the tests that build
// or read them.  Guest pointers are 32-bit slots holding offsets in our
// segment, so the host's own layout of LetterRow and OptionTableSet does
// not apply: a letter row is letter, value type, mask, a pad byte and the
// handler; a table set is letters, keywords, next and the flags word.
#pragma once

#include <cstdint>

constexpr uint16_t kRowSize = 8, kRowLetter = 0, kRowValueType = 1, kRowMask = 2, kRowHandler = 4;
constexpr uint16_t kSetLetters = 0, kSetKeywords = 4, kSetNext = 8, kSetFlags = 12;
