// Test support for the list views: a small program's source and the list the
// assembler would write for it, loaded into a DebugInfo.
//
// Line entries: entry 0 is "org 0100H" at 0100; entry e >= 1 is instruction
// k = e - 1 at 0100 + 2k, "ld r1, #k" with the bytes 1C k; instruction 0 has
// the label "start" and every tenth one the label "L<k>" (so the org line and
// the first instruction share an address).
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ide/debuginfo/debug_info.h"
#include "ide/prompts/notices.h"
#include "ide/prompts/scripted_prompts.h"

namespace tarvik::test {

class Listing {
 public:
  explicit Listing(int instructions, bool wide = false) {
    char tmpl[] = "/tmp/viewlist.XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    std::string src = "; list fixture\n        org 0100H\n";
    std::string lst = heading("main.src") + row(1, -1, -1, "; list fixture") +
                      row(2, 0x100, -1, "        org 0100H");
    for (int k = 0; k < instructions; ++k) {
      const std::string text = labelOf(k).empty() ? "        ld r1, #" + std::to_string(k)
                                                  : labelOf(k) + ":  ld r1, #" + std::to_string(k);
      src += text + "\n";
      lst += row(k + 3, address(k), k & 0xFF, text);
    }
    src += "        end\n";
    lst += row(instructions + 3, -1, -1, "        end") + "\n\nTotal 0 Lines Assembled - 0 Errors, 0 Warnings\n";
    write(dir_ / "main.src", src);
    write(dir_ / "prog.lst", lst);
    loaded = info.LoadListFile((dir_ / "prog.lst").string(), {(dir_ / "main.src").string()}, 1, wide, NotifyThrough(prompts));
  }
  ~Listing() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  static std::uint32_t address(int k) { return 0x100 + 2 * static_cast<std::uint32_t>(k); }
  static std::string labelOf(int k) {
    if (k == 0) return "start";
    return k % 10 == 0 ? "L" + std::to_string(k) : std::string();
  }
  static std::string textOf(int k) { return "ld r1, #" + std::to_string(k); }
  static std::string codeOf(int k) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "1C %02X", k & 0xFF);
    return buf;
  }

  DebugInfo info;
  ScriptedPrompts prompts;
  bool loaded = false;

 private:
  static void write(const std::filesystem::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary);
    f << text;
  }
  static std::string heading(const std::string& source) {
    return " -------  FILE NO #1 : main.l -------\n"
           "Sun Dec 13 06:06:13 2026\n"
           "     KOR8 Assembler Ver. 2.15T(Win32)\n"
           "    --------------------------------------------------------------------\n"
           "                       Source File Name : " +
           source + "\n                       Output File Name : main.o\n"
                    "                       List File Name   : main.l\n";
  }
  // A list line in the assembler's columns: number, address, two code bytes
  // (1C and `operand`) or none, the statement.
  static std::string row(int no, long address, int operand, const std::string& text) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%5d  ", no);
    std::string s = buf;
    if (address >= 0) {
      std::snprintf(buf, sizeof buf, "%04lX  ", address);
      s += buf;
    } else {
      s += "      ";
    }
    if (operand >= 0) {
      std::snprintf(buf, sizeof buf, " 1C %02X      ", operand);
      s += buf;
    } else {
      s += "            ";
    }
    return s + text + "\n";
  }
  std::filesystem::path dir_;
};

}  // namespace tarvik::test
