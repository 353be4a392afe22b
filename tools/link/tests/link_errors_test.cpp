// Command line, error messages, exit statuses, and libraries.
#include "tools/link/tests/link_helpers.h"

#include "tools/common/hexrec.h"

using namespace linktest;

namespace {

// Builds an object with a relocatable CODE section declared 3 bytes long and an empty DATA
// section. Publics and externs pass straight through. Without a body it emits one statement of
// bytes 1, 2, 3, which fills CODE exactly.
std::vector<uint8_t> simpleObject(std::vector<Symbol> publics = {}, std::vector<Symbol> externs = {},
                                  std::function<void(ObjectWriter&)> body = {}) {
  ObjSpec s;
  s.sections = {{"CODE", kSecReloc, 3}, {"DATA", kSecData, 0}};
  s.publics = std::move(publics);
  s.externs = std::move(externs);
  // An empty std::function counts as no body, so callers may pass {} to get the default statement.
  s.body = body ? body : [](ObjectWriter& w) { stmt(w, {1, 2, 3}); };
  return buildObject(s);
}

// Used for every output check. Only substring presence is tested, never position or count, so an
// empty `what` always matches.
bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

}  // namespace

// Each case runs the in-process linker with arguments only. It checks the exit status and that
// every expected fragment appears in the console text.
TEST(LinkCommandLine, UsageVersionAndOptionErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    // Fragments, not whole outputs; -1 is the status expected when no argument is given.
    std::vector<std::string> expect;
  } cases[] = {
      {{}, -1, {" KLINK88  -[bBcCfgLMmoqSV]  file[s]\n KLINK86  -[bBcCfgLMmoqSV]  file[s]\n"}},
      {{"-V"}, 0, {" Version 2.07T(Win32)\n"}},
      {{"-C", "0G", "a.o"}, 1, {"Invalid Value:0G; Use Hexdecimal!", " -V      : Display Version\n"}},
      {{"-cx", "a.o"}, 1, {" -cx     : Code File Format\n"}},
      {{"-Z", "a.o"}, 1, {" KLINK88  -["}},
      {{"-o"}, 1, {" KLINK88  -["}},
      {{"--help"}, 0, {" -q      : Quiet Mode      \n"}},
  };
  for (auto& c : cases) {
    TempDir t;
    auto r = link(c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    for (auto& e : c.expect) EXPECT_TRUE(has(r.out, e)) << e << "\n" << r.out;
    // The --help output is the only case exempt from the banner check below.
    if (c.args != std::vector<std::string>{"--help"}) {
      // rfind with start position 0 can only match at offset 0, so this is a prefix test on the
      // whole output.
      EXPECT_EQ(r.out.rfind("KOR8 Linker Ver. 2.07T(Win32)\n", 0), 0u);
    }
  }
}

// A fatal error must exit with status 1 and print the halt line but no "Linking Status" summary.
// It must also leave behind no map, hex, binary or list file, only objects, capture files and a
// stale hex of a different base.
TEST(LinkErrors, FatalErrorsStopWithStatusOneAndRemoveOutputs) {
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::vector<std::string> args;
    std::vector<std::string> expect;
  } cases[] = {
      {"101 objects", [] {},
       [] { std::vector<std::string> a = {"-q"}; for (int i = 0; i < 101; ++i) a.push_back("o" + std::to_string(i)); return a; }(),
       {" ERROR : Too many obj files. MAX number is 100.\n"}},
      {"missing object", [] {}, {"-q", "nothere"},
       {" ERROR : Cannot open file nothere.o.\n No such file or directory\n"}},
      {"bad magic", [] { auto b = simpleObject(); b[96] = 7; writeBytes("bad.o", b); }, {"-q", "bad.o"},
       {" ERROR : Bad Magic Number in bad.o\n"}},
      {"external index out of range",
       [] {
         // One external is declared (index 0), but the call relocation names external 3, so the
         // index lies outside the table, as the expected message says.
         auto b = simpleObject({}, {ext("x", 0)}, [](ObjectWriter& w) {
           stmt(w, {0xF6, 0, 0}, [](ObjectWriter& w) { w.externReloc(kRelCall, 1, 3); });
         });
         writeBytes("bad.o", b);
       },
       {"-q", "bad.o"}, {"bad.o", "external index 3"}},
      {"truncated object", [] { auto b = simpleObject(); b.resize(300); writeBytes("bad.o", b); },
       {"-q", "bad.o"}, {" ERROR : Bad object file bad.o"}},
      {"alignment 0", [] { writeBytes("bad.o", simpleObject({}, {}, [](ObjectWriter& w) { stmt(w, {1}); w.align(0); })); },
       {"-q", "bad.o"}, {"Fatal Error occured : Alignment=0, Section CODE, Address 0x1\n"}},
      {"sit symbol not found",
       [] {
         // With -S the linker looks up this debug symbol, and no public named "nope" exists, so
         // the lookup fails fatally.
         writeBytes("bad.o", simpleObject({}, {}, [](ObjectWriter& w) {
           w.debugSymbol("nope", 0, 1, kDebugPublicLabel);
           stmt(w, {1});
         }));
       },
       {"-q", "-S", "bad.o"}, {" ERROR : Symbol nope not found\n"}},
  };
  for (auto& c : cases) {
    TempDir t;
    // good.o is never on a command line; the directory check below accepts it like any other
    // object.
    writeBytes("good.o", simpleObject());
    // When the first object is bad.o, the output base is "bad", so this file must be removed by
    // the failed run. In the "101 objects" and "missing object" cases the base differs and it may
    // stay (see staleOfOtherBase).
    writeText("bad.hex", ":00000001FF\n");  // left by an earlier run
    c.setup();
    auto args = c.args;
    // These options ask for every output kind the directory check forbids: capture file, map,
    // merged list and binary.
    args.insert(args.begin(), {"-s", "-m", "-M", "-b"});  // args[4] is "-q", args[5] the first object
    auto r = link(args);
    EXPECT_EQ(r.status, 1) << c.what;
    // Messages before the output base is known go to the console.
    std::string mg2 = r.out;
    // Any file with another extension, such as .map, .lst or .b, fails the case. Capture-file text
    // is appended so expectations match whether a message went to the console or the .mg2.
    for (auto& e : fs::directory_iterator(".")) {
      auto ext = e.path().extension();
      bool staleOfOtherBase = e.path().filename() == "bad.hex" && args[5] != "bad.o";
      EXPECT_TRUE(ext == ".o" || ext == ".mg2" || staleOfOtherBase) << c.what << ": " << e.path();
      if (ext == ".mg2") mg2 += readText(e.path());
    }
    for (auto& e : c.expect) EXPECT_TRUE(has(mg2, e)) << c.what << "\n" << mg2;
    EXPECT_TRUE(has(mg2, " \n Fatal Error. Linking halted.\n")) << c.what;
    EXPECT_FALSE(has(mg2, "Linking Status")) << c.what;
  }
}

// Errors that do not halt the link: every one is reported, the status line says so, and
// the run exits with its own status leaving no image, not even one of an earlier run.
// Both linkers behave alike.
TEST(LinkErrors, NonFatalErrorsKeepLinkingButLeaveNoImage) {
  struct Case {
    const char* what;
    std::vector<uint8_t> object;
    std::vector<std::string> extra;
    std::string expect;
  } cases[] = {
      {"unresolved external", simpleObject({}, {ext("gone", 0)}, [](ObjectWriter& w) {
         // Call relocation against external 0, "gone", which neither the object nor any library
         // defines.
         stmt(w, {0xF6, 0, 0}, [](ObjectWriter& w) { w.externReloc(kRelCall, 1, 0); });
       }), {}, " ERROR :  Cannot Find gone in a.o\n"},
      {"attribute count differs", simpleObject({}, {}, [](ObjectWriter& w) {
         // Written by hand rather than through stmt so that two code bytes carry a single
         // attribute byte.
         w.code(std::vector<uint8_t>{1, 2});
         w.attributes(std::vector<uint8_t>{0});
         w.endStatement();
       }), {}, " ERROR :  Different size CODE and EXTENTION in "},
      {"rom size", [] {
         ObjSpec s;
         // ROM size 2 against 3 bytes of CODE: the highest address, 3, exceeds it, as the expected
         // message shows.
         s.romSize = 2;
         s.sections = {{"CODE", kSecReloc, 3}, {"DATA", kSecData, 0}};
         s.body = [](ObjectWriter& w) { stmt(w, {1, 2, 3}); };
         return buildObject(s);
       }(), {}, " ERROR :  Max Address (00000003) Exceeds Romsize (00000002)\n"},
      {"-L after -B", simpleObject(), {"-B", "libs", "-L", "x.lib"},
       " ERROR : Cannot read library after library list file assigned. Add this lib into lib list file use -B\n"},
  };
  // Both entry points, klink88's and the KOR4 variant's, run the same cases and the same recovery
  // check.
  for (auto linker : {link, link57}) {
    for (auto& c : cases) {
      TempDir t;
      // The "-L after -B" case names this empty list file; other cases leave it unused.
      writeText("libs", "");
      writeBytes("a.o", c.object);
      // Stale images written before the run: a failed link must delete them, not just skip
      // rewriting them.
      writeText("a.hex", ":00000001FF\n");  // images of an earlier run
      writeText("a.b", "old");
      std::vector<std::string> args = {"-q", "-m", "-b", "-S"};
      args.insert(args.end(), c.extra.begin(), c.extra.end());
      args.push_back("a.o");
      auto r = linker(args, "");
      EXPECT_EQ(r.status, kor::link::kExitLinkErrors) << c.what << "\n" << r.out;
      EXPECT_TRUE(has(r.out, c.expect)) << c.what << "\n" << r.out;
      EXPECT_TRUE(has(r.out, "\n Linking Status: Error Found.\n")) << c.what;
      EXPECT_FALSE(fs::exists("a.hex")) << c.what;
      EXPECT_FALSE(fs::exists("a.b")) << c.what;
      EXPECT_FALSE(fs::exists("a.map")) << c.what;
      // The .sit is still written despite the error, since -S is on every command.
      EXPECT_TRUE(fs::exists("a.sit")) << c.what;  // the debugging outputs stay
    }
    // Once the error is mended the same command writes the image again.
    TempDir t;
    // The default object has no error, so the same options must now produce hex, binary and map.
    writeBytes("a.o", simpleObject());
    auto r = linker({"-q", "-m", "-b", "-S", "a.o"}, "");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "\n Linking Status: Success.\n")) << r.out;
    EXPECT_TRUE(has(readText("a.hex"), ":03000020010203D7\n")) << readText("a.hex");
    // The binary image is exactly the three default code bytes, starting at address 0.
    EXPECT_EQ(readText("a.b"), std::string("\x01\x02\x03", 3));
    EXPECT_TRUE(fs::exists("a.map"));
  }
}

// Overwrites the id byte of the page-save record with 0x99 (153 decimal), which the linker does
// not know. Statements recorded before that point still reach the .sit; those after it do not.
TEST(LinkErrors, UndefinedIdEndsThatObjectsReplay) {
  TempDir t;
  auto b = simpleObject({}, {}, [](ObjectWriter& w) {
    w.debugLine(1);
    stmt(w, {1});
    w.pageSave();
    w.debugLine(2);
    stmt(w, {2});
  });
  // The object is parsed back only to learn the byte position of the kPageSave record. If several
  // existed, the last would win; if none did, `at` would stay 0.
  ObjectFile o;
  std::string e;
  ASSERT_TRUE(readObject(b, "a.o", o, e));
  uint32_t at = 0;
  for (auto& r : o.records)
    if (r.id == kPageSave) at = r.pos;
  b[at] = 0x99;
  writeBytes("a.o", b);
  auto r = link({"-q", "-b", "-S", "a.o"});
  EXPECT_EQ(r.status, kor::link::kExitLinkErrors);
  char want[64];
  // The message prints the record's position as eight uppercase hex digits.
  std::snprintf(want, sizeof want, " ERROR :  Undefined Id 153 at %08X\n", at);
  EXPECT_TRUE(has(r.out, want)) << r.out;
  EXPECT_FALSE(fs::exists("a.hex"));
  // The statement before it is replayed, the one after it is not.
  std::string sit = readText("a.sit");
  EXPECT_TRUE(has(sit, "LINE 1:0x0, 1, 01 ")) << sit;
  EXPECT_FALSE(has(sit, ", 2, ")) << sit;
}

// Library modules are linked only when an external needs them, transitively: main needs mul, and
// mul needs helper.
TEST(LinkLibrary, ModulesArePulledInOnDemand) {
  TempDir t;
  // Module "mul" needs "helper" from the second module; "unused" is never pulled.
  ObjSpec mul;
  mul.sections = {{"CODE", kSecReloc, 3}, {"DATA", kSecData, 0}};
  mul.publics = {pub("mul", 0, 0)};
  mul.externs = {ext("helper", 0)};
  mul.body = [](ObjectWriter& w) {
    // mul's only statement is a call whose target is patched from external 0, "helper".
    stmt(w, {0xF6, 0, 0}, [](ObjectWriter& w) { w.externReloc(kRelCall, 1, 0); });
  };
  ObjSpec helper;
  helper.sections = {{"CODE", kSecReloc, 1}, {"DATA", kSecData, 0}};
  helper.publics = {pub("helper", 0, 0)};
  helper.body = [](ObjectWriter& w) { stmt(w, {0xC9}); };
  ObjSpec unused;
  unused.sections = {{"CODE", kSecReloc, 1}, {"DATA", kSecData, 0}};
  unused.publics = {pub("unused", 0, 0)};
  unused.body = [](ObjectWriter& w) { stmt(w, {0x77}); };
  writeBytes("math.lib", buildLibrary({{"mul", buildObject(mul)}, {"helper", buildObject(helper)},
                                      {"unused", buildObject(unused)}}));
  // A second library offering "mul" again: reported, the first one is used.
  ObjSpec mul2 = unused;
  mul2.publics = {pub("mul", 0, 0)};
  writeBytes("other.lib", buildLibrary({{"mul2", buildObject(mul2)}}));
  // The list names math without its extension and other.lib after leading blanks. Both must be
  // found, since the duplicate from other.lib is reported.
  writeText("libs.txt", "math\n  other.lib\n");
  writeBytes("main.o", simpleObject({}, {ext("mul", 0)}, [](ObjectWriter& w) {
    stmt(w, {0xF6, 0, 0}, [](ObjectWriter& w) { w.externReloc(kRelCall, 1, 0); });
  }));
  writeText("math.txt", "math\n");
  // Both libraries are given once with -L, joined and separate, and once through a -B list file.
  for (std::vector<std::string> libArgs : {std::vector<std::string>{"-Lmath.lib", "-L", "other.lib"},
                                           std::vector<std::string>{"-B", "libs.txt"}}) {
    // Removes the previous iteration's map (if any) so the check below sees only this run's
    // result.
    fs::remove("main.map");
    std::vector<std::string> args = {"-q", "-m", "-b"};
    args.insert(args.end(), libArgs.begin(), libArgs.end());
    args.push_back("main.o");
    auto r = link(args);
    EXPECT_EQ(r.status, kor::link::kExitLinkErrors) << r.out;
    EXPECT_TRUE(has(r.out, " ERROR :  other.lib : Duplicated Library Symbol mul\n")) << r.out;
    EXPECT_FALSE(fs::exists("main.hex"));
    EXPECT_FALSE(fs::exists("main.map"));
  }
  // Without the second library the run succeeds, by either way of naming the library.
  for (std::vector<std::string> libArgs : {std::vector<std::string>{"-Lmath.lib"},
                                           std::vector<std::string>{"-B", "math.txt"}}) {
    std::vector<std::string> args = {"-q", "-m", "-b"};
    args.insert(args.end(), libArgs.begin(), libArgs.end());
    args.push_back("main.o");
    auto r = link(args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Success.")) << r.out;
    // main at 0, mul at 3, helper at 6; "unused" is not pulled in.
    const uint8_t m[] = {0xF6, 0x00, 0x03}, mul[] = {0xF6, 0x00, 0x06}, helper[] = {0xC9};
    std::string hex = readText("main.hex");
    EXPECT_TRUE(has(hex, kor::hex::formatRecord(kor::hex::kCode, 0, m) + "\n")) << hex;
    EXPECT_TRUE(has(hex, kor::hex::formatRecord(kor::hex::kCode, 3, mul) + "\n")) << hex;
    EXPECT_TRUE(has(hex, kor::hex::formatRecord(kor::hex::kCode, 6, helper) + "\n")) << hex;
    // "77" would appear if unused's single byte 0x77 were emitted.
    EXPECT_FALSE(has(hex, "77"));
    // Modules are concatenated in pull order: main's 3 bytes, then mul's 3, then helper's 1, 7
    // bytes in all.
    EXPECT_EQ(readText("main.b"), std::string("\xF6\x00\x03\xF6\x00\x06\xC9", 7));
  }
  // The map names the library.
  std::string map = readText("main.map");
  EXPECT_TRUE(has(map, " math.lib\n     CODE                        0003  0006")) << map;
  EXPECT_TRUE(has(map, " helper                            math.lib      0006  label     \n")) << map;
  EXPECT_FALSE(has(map, "unused"));
}

// Each case corrupts one field of a one-module library built by buildLibrary. The count is at 8,
// the directory offset at 16, and the single directory entry is the last 96 bytes. Its copy of the
// module's header starts at entry byte 36, with rebased offsets at 40 onward.
TEST(LinkLibrary, DamagedLibraryIsFatalNamingIt) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* expect;
  } cases[] = {
      {"directory outside", [](auto& l) { set32(&l[16], 0xFFFFFF); }, "Bad library file broken.lib"},
      {"huge count", [](auto& l) { set32(&l[8], 0x7FFFFFFF); }, "Bad library file broken.lib"},
      {"module offsets", [](auto& l) { set32(&l[l.size() - 96 + 44], 0xFFFFF); }, "broken.lib"},
      {"module magic", [](auto& l) { l[l.size() - 96 + 36] = 0; }, "Bad Magic Number in broken.lib"},
      {"short", [](auto& l) { l.resize(10); }, "Bad library file broken.lib"},
  };
  for (auto& c : cases) {
    TempDir t;
    ObjSpec m;
    m.publics = {pub("f", 0, 0)};
    m.sections = {{"CODE", kSecReloc, 1}, {"DATA", kSecData, 0}};
    m.body = [](ObjectWriter& w) { stmt(w, {1}); };
    auto lib = buildLibrary({{"f", buildObject(m)}});
    c.damage(lib);
    writeBytes("broken.lib", lib);
    writeBytes("main.o", simpleObject());
    auto r = link({"-q", "-L", "broken.lib", "main.o"});
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_TRUE(has(r.out, c.expect)) << c.what << "\n" << r.out;
    EXPECT_FALSE(fs::exists("main.hex")) << c.what;
  }
}

// Runs the built klink86 executable through the shell. It is found via KOR_BIN_DIR and quoted so a
// path with spaces still works. Its console output is captured in out.txt inside the temporary
// directory.
TEST(LinkProgram, AnswersAsKlink86Too) {
  // klink86 is made with klink88, which is built with this test program.
  const char* bin = std::getenv("KOR_BIN_DIR");
  ASSERT_NE(bin, nullptr) << "KOR_BIN_DIR is not set";
  ASSERT_TRUE(fs::exists(fs::path(bin) / "klink86")) << "klink86 is missing from " << bin;
  TempDir t;
  writeBytes("a.o", simpleObject());
  std::string cmd = "'" + (fs::path(bin) / "klink86").string() + "' -q a.o > out.txt";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_TRUE(has(readText("out.txt"), "\n Linking Status: Success.\n"));
  EXPECT_TRUE(fs::exists("a.hex"));
}
