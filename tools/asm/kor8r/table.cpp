// The reduced KOR8 set, built once from the rows of the full table.
#include "tools/asm/kor8r/table.h"

#include <array>
#include <cstring>

namespace kor8r {

namespace {

struct Row {
    const char* name;
    uint8_t index;
};

// Name and number of every reduced mnemonic, sorted by name.  Access, operand count,
// length set and special behaviour are those of the full table's entry.
constexpr Row kRows[] = {
    {"adc", 0},   {"add", 1},   {"and", 2},   {"call", 3},  {"ccf", 4},   {"clr", 5},
    {"com", 6},   {"cp", 7},    {"dec", 8},   {"di", 9},    {"ei", 11},   {"idle", 12},
    {"inc", 13},  {"iret", 14}, {"jp", 15},   {"jr", 16},   {"ld", 17},   {"ldc", 18},
    {"ldcd", 19}, {"ldci", 20}, {"lde", 21},  {"lded", 22}, {"ldei", 23}, {"nop", 24},
    {"or", 25},   {"pop", 26},  {"push", 27}, {"rcf", 28},  {"ret", 29},  {"rl", 30},
    {"rlc", 31},  {"rr", 32},   {"rrc", 33},  {"sbc", 34},  {"scf", 35},  {"sra", 36},
    {"stop", 37}, {"sub", 38},  {"tcm", 39},  {"tm", 40},   {"xor", 41},
};
constexpr size_t kCount = sizeof(kRows) / sizeof(kRows[0]);
static_assert(kCount == 41);

struct Built {
    std::array<kor8::Mnemonic, kCount> entries;
    kor8::InstructionSet set;
};

Built build() {
    Built b{};
    for (size_t i = 0; i < kCount; ++i) {
        const kor8::Mnemonic* full = kor8::findMnemonic(kor8::kor8Set(), kRows[i].name);
        kor8::Mnemonic m = *full;
        m.index = kRows[i].index;
        if (std::strcmp(kRows[i].name, "call") == 0) {
            // The immediate form is the full table's last `call` row; this core lacks it,
            // and without it `call` only has three-byte DA and two-byte @rr forms.
            uint8_t n = 0;
            m.forms = kor8::formsOf("call", n);
            m.formCount = uint8_t(n - 1);
        }
        b.entries[i] = m;
    }
    // Flags-register and register-range errors keep the kasm88 numbers here; the kasm86
    // target maps them to its own (56, 57).
    b.set = kor8::InstructionSet{"KOR8R", nullptr, kCount, false};
    return b;
}

}  // namespace

const kor8::InstructionSet& reducedSet() {
    static const Built built = [] {
        Built b = build();
        return b;
    }();
    static const kor8::InstructionSet set = [] {
        kor8::InstructionSet s = built.set;
        s.entries = built.entries.data();
        return s;
    }();
    return set;
}

}  // namespace kor8r
