// Helpers shared by the whole-run tests.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "machine.h"

// Free memory as runs of adjacent free blocks, merged as DOS merges them;
// blocks of `ending` count as free (the process is about to end).
inline std::vector<std::pair<uint16_t, uint32_t>> FreeRuns(const kdos::Machine& m, uint16_t ending = 0)
{
    std::vector<std::pair<uint16_t, uint32_t>> runs;
    uint32_t end = 0;  // the end of the run before, 0 after a block in use
    for (const kdos::Mcb& b : m.mcbs()) {
        if (b.owner == 0 || (ending && b.owner == ending)) {
            if (!runs.empty() && end == b.seg)
                runs.back().second += 1u + b.size;
            else
                runs.emplace_back(b.seg, b.size);
            end = uint32_t(b.block()) + b.size;
        } else {
            end = 0;
        }
    }
    return runs;
}
