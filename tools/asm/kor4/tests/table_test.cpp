// The KOR4 table itself: entries, order, lengths, and the two cores' columns.
#include <set>

#include "tools/asm/kor4/table.h"
#include "tools/asm/kor4/targets.h"

#include <gtest/gtest.h>

namespace kor4 {
namespace {

// Checks the table's invariants: 69 entries, names of at most 7 characters in strictly ascending
// order, and forms whose operand counts and lengths agree.
TEST(Kor4Table, EntriesAreConsistent) {
    size_t count = 0;
    const Mnemonic* all = entries(count);
    ASSERT_EQ(count, 69u);
    std::set<std::string> names;
    for (size_t i = 0; i < count; ++i) {
        const Mnemonic& m = all[i];
        SCOPED_TRACE(m.name);
        names.insert(m.name);
        // Names longer than 7 characters fail here.
        EXPECT_LE(std::string(m.name).size(), 7u);
        if (i) {
            // A strict less-than on neighbours proves both the sort order and that no name appears
            // twice; the set size check below repeats that.
            EXPECT_LT(std::string(all[i - 1].name), std::string(m.name));
        }
        ASSERT_GT(m.formCount, 0);
        for (int k = 0; k < m.formCount; ++k) {
            const Form& f = m.forms[k];
            // Every form of a mnemonic must take exactly the mnemonic's operand count.
            EXPECT_EQ(f.operandCount(), m.operandCount);
            // Both cores give a form the same length (their kinds differ only in 9/10).
            EXPECT_EQ(kindLength(f.kind[0]), kindLength(f.kind[1]));
            // Zero-length kinds are rejected, so every form occupies at least one byte.
            EXPECT_GT(kindLength(f.kind[0]), 0);
        }
    }
    EXPECT_EQ(names.size(), 69u);
    // Lookup ignores case: both spellings must return the same entry pointer.
    EXPECT_EQ(findMnemonic("VENT15"), findMnemonic("vent15"));
    EXPECT_EQ(findMnemonic("vent16"), nullptr);
    EXPECT_EQ(findMnemonic("savepage"), nullptr);  // a kasm57 directive, not an instruction
    // lengthSet values are pinned for three mnemonics, so changes to their forms show up here.
    EXPECT_EQ(findMnemonic("jr")->lengthSet, 3);
    EXPECT_EQ(findMnemonic("jp")->lengthSet, 4);
    EXPECT_EQ(findMnemonic("ld")->lengthSet, 3);
}

TEST(Kor4Table, CoreDifferencesAreMarkedInTheRows) {
    // jps and calls swap kinds 9 and 10 between the cores; kasm56 tries two ld forms last.
    EXPECT_EQ(findMnemonic("jps")->forms[0].kind[0], 9);
    EXPECT_EQ(findMnemonic("jps")->forms[0].kind[1], 10);
    EXPECT_EQ(findMnemonic("calls")->forms[0].kind[0], 10);
    EXPECT_EQ(findMnemonic("calls")->forms[0].kind[1], 9);
    const Mnemonic& ld = *findMnemonic("ld");
    // formOrder writes at most 24 pointers. The asserts require it to return ld's full form count
    // for each core.
    const Form* o57[24];
    const Form* o56[24];
    ASSERT_EQ(formOrder(ld, Core::K57, o57, 24), ld.formCount);
    ASSERT_EQ(formOrder(ld, Core::K56, o56, 24), ld.formCount);
    // kasm57 has an r-first ld form at position 4, while kasm56 puts its r form second to last and
    // its rr form last.
    EXPECT_EQ(o57[4]->opd[0], Cls::r);
    EXPECT_EQ(o56[ld.formCount - 2]->opd[0], Cls::r);
    EXPECT_EQ(o56[ld.formCount - 1]->opd[0], Cls::rr);
    // xch's second operand: read and write in kasm57, read in kasm56.
    EXPECT_EQ(findMnemonic("xch")->access[0][1], kReadWrite);
    EXPECT_EQ(findMnemonic("xch")->access[1][1], kRead);
}

// One cycle per byte, except the mnemonics with a count of their own (both cores).
TEST(Kor4Table, Cycles) {
    // Each row gives a mnemonic, a form index and the cycle count expected from both cores' kinds
    // of that form.
    const struct {
        const char* name;
        int form, cycles;
    } cases[] = {
        {"nop", 0, 1},  {"ld", 0, 1},   {"ld", 2, 2},    {"ads", 0, 1},  {"call", 0, 4}, {"lcall", 0, 4},
        {"calls", 0, 3}, {"ret", 0, 3}, {"sret", 0, 3},  {"ref", 0, 3},  {"jr", 0, 2},   {"jr", 1, 2},
        {"push", 0, 2}, {"pop", 1, 2},  {"ldc", 1, 2},   {"xchd", 0, 2}, {"ljp", 0, 3},  {"jps", 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " form " + std::to_string(c.form));
        const Mnemonic* m = findMnemonic(c.name);
        ASSERT_NE(m, nullptr);
        ASSERT_LT(c.form, m->formCount);
        // cyclesOf takes the byte length of the core's kind. Since both kinds of a form have the
        // same length, one expected count serves both cores.
        for (int core = 0; core < 2; ++core)
            EXPECT_EQ(cyclesOf(*m, kindLength(m->forms[c.form].kind[core])), c.cycles);
    }
}

// Names in mixed case ("Ea", "hl") check that register lookup ignores case, and each entry's
// number and kind are pinned.
TEST(Kor4Table, Registers) {
    struct R {
        const char* name;
        int number;
        RegKind kind;
    } regs[] = {{"a", 0, RegKind::Acc},   {"E", 1, RegKind::Reg4},   {"l", 2, RegKind::Reg4},
                {"H", 3, RegKind::Reg4},  {"x", 4, RegKind::Reg4},   {"W", 5, RegKind::Reg4},
                {"Z", 6, RegKind::Reg4},  {"y", 7, RegKind::Reg4},   {"Ea", 0, RegKind::ExtAcc},
                {"hl", 2, RegKind::Pair}, {"WX", 4, RegKind::Pair},  {"YZ", 6, RegKind::Pair},
                {"WL", 7, RegKind::PointerPair}, {"SB", 0, RegKind::StackBank}, {"c", 0, RegKind::Carry}};
    std::set<int> ids;
    for (const R& r : regs) {
        const Register* g = findRegister(r.name);
        ASSERT_NE(g, nullptr) << r.name;
        EXPECT_EQ(g->number, r.number);
        EXPECT_EQ(g->kind, r.kind);
        // registerById must return the same pointer findRegister gave, so ids round-trip.
        EXPECT_EQ(registerById(g->id), g);
        ids.insert(g->id);
    }
    // 15 rows, 15 distinct ids: no two names share an id.
    EXPECT_EQ(ids.size(), 15u);
    EXPECT_EQ(findRegister("B"), nullptr);
    EXPECT_EQ(findRegister("AE"), nullptr);
    // The kasm57 target's instruction set reports the same 69 names the table holds.
    EXPECT_EQ(kasm::kasm57Target().isa->mnemonicNames().size(), 69u);
}

}  // namespace
}  // namespace kor4
