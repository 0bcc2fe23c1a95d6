// The message composer and the console channel: the one way anything of
// ours is printed.
#pragma once

#include "shared.h"

// One item of a message.  A message is an array of items that ends with
// the first item whose flags lack MSG_MORE.  Texts end with "$".
// Eight bytes: the flags word at 0, the first value's word at 2 and the
// second value at 4.  A type-0 item has no second value: its text pointer
// starts at 2 and its high word, 0 as for every address of ours, is what
// lies at 4.
struct __attribute__((packed, aligned(2))) MessageItem {
    uint16_t flags;
    union __attribute__((packed)) {
        struct __attribute__((packed)) {
            union __attribute__((packed)) {
                const char* text;    // ITEM_TEXT (0: no text)
                uint16_t word;       // ITEM_FIELD width, ITEM_NUMBER format
            } first;
        };
        struct __attribute__((packed)) {
            uint16_t firstWord;      // first.word, named for the constant items below
            union __attribute__((packed)) {
                const char* text;    // ITEM_FIELD text
                uint16_t word;       // ITEM_NUMBER number
            } second;
        };
    };
};
static_assert(sizeof(MessageItem) == 8);

static constexpr MessageItem MsgText(uint16_t flags, const char* text)
{
    return MessageItem{.flags = flags, .first = {.text = text}};
}
static constexpr MessageItem MsgField(uint16_t flags, uint16_t width, const char* text)
{
    return MessageItem{.flags = uint16_t(flags | ITEM_FIELD), .firstWord = width, .second = {.text = text}};
}
static constexpr MessageItem MsgNumber(uint16_t flags, uint16_t format, uint16_t number)
{
    return MessageItem{.flags = uint16_t(flags | ITEM_NUMBER), .firstWord = format, .second = {.word = number}};
}

extern "C" {
// The message, or the end-of-run call (MSG_FINAL): see message.cpp.
void ShowMessage(const MessageItem* items);
}

// The channel's plain outputs, for the composer and for the entry prompt of
// the main sequence: a "$"-text with function 09h (nothing for 0), and the
// line end.
void PutText(const char* text);
void PutLineEnd();
