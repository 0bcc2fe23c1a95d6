// Placeholder until the message composer exists: the end-of-run call only.
#include "kestrane.h"

extern "C" void ShowMessage(const MessageItem*) {}
