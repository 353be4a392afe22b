// Assembling KOR4 sources in memory with either core and reading back what came out.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/asm/core/assembler.h"
#include "tools/asm/kor4/targets.h"
#include "tools/common/objfile.h"

namespace kor4::test {

// Any value other than Core::K57 selects the kasm56 target.
inline const kasm::Target& target(Core c) {
    return c == Core::K57 ? kasm::kasm57Target() : kasm::kasm56Target();
}

// Holds the assembler outputs and, when an object was written, the parsed object plus the bytes of
// every code record and every attribute record, each concatenated in record order.
struct Result {
    kasm::Outputs out;
    kor::obj::ObjectFile obj;
    std::vector<uint8_t> code, attr;
};

// The source is placed under `path` in an in-memory file set and assembled from there. The path is
// only a name in that map.
inline Result assemble(Core core, const std::string& source, const std::string& path = "/k4/t.src",
                       kasm::Options opt = {}) {
    kasm::MemoryFiles files;
    files.files[path] = source;
    Result r;
    r.out = kasm::assembleSource(target(core), opt, files, path, 1000000000);
    if (r.out.objectWritten) {
        std::string err;
        // A failed read is recorded as a non-fatal test failure with its message. The record loop
        // still runs over whatever r.obj holds.
        EXPECT_TRUE(kor::obj::readObject(r.out.object, "t.o", r.obj, err)) << err;
        for (const kor::obj::Record& rec : r.obj.records) {
            if (rec.id == kor::obj::kCode) r.code.insert(r.code.end(), rec.bytes.begin(), rec.bytes.end());
            if (rec.id == kor::obj::kAttributes) r.attr.insert(r.attr.end(), rec.bytes.begin(), rec.bytes.end());
        }
    }
    return r;
}

// Example: bytes DB 12 34 give "DB 12 34", and n == 0 gives "". t holds a space, two digits and
// the terminator.
inline std::string hex(const uint8_t* b, size_t n) {
    std::string s;
    char t[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(t, sizeof t, i ? " %02X" : "%02X", b[i]);
        s += t;
    }
    return s;
}
inline std::string hex(const std::vector<uint8_t>& v) { return hex(v.data(), v.size()); }

// The message of error `no` as the console shows it for this core.
inline std::string errorLine(Core, int no) {
    const char* m = kasm::kor4ErrorText(no);
    // Error numbers without a text show as "?" rather than failing.
    return std::string(" : ") + (m ? m : "?") + "\n";
}

inline const char* coreName(Core c) { return c == Core::K57 ? "kasm57" : "kasm56"; }

}  // namespace kor4::test
