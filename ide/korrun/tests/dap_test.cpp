// korrun --dap's request handling: the framing, malformed and out-of-order
// requests (each answered with a clear error, never a crash), and the rule
// that every accepted execution request ends in exactly one stopped event,
// on the demo project debugged on the simulated emulator.
#include "ide/korrun/dap.h"
#include "ide/session/history_tap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "sim/inproc.h"
#include "sim/inproc_usb.h"

namespace tarvik {
namespace {

using json = nlohmann::json;

std::string framed(const std::string& body) { return FrameDapMessage(body); }

TEST(DapFramerTest, SplitsJoinsAndRecoversFromBadHeaders) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;   // fed one after the other
    std::vector<std::string> results;  // "M:<body>" or "E:<part of the error>"
  };
  const std::vector<Case> cases = {
      {"one message in pieces", {"Content-Len", "gth: 2\r\n\r", "\n{", "}"}, {"M:{}"}},
      {"two in one chunk", {framed("[1]") + framed("[22]")}, {"M:[1]", "M:[22]"}},
      {"other headers are ignored",
       {"Content-Type: application/json\r\ncontent-length: 2\r\n\r\n{}"},
       {"M:{}"}},
      {"a length that is no number, then a good message",
       {"Content-Length: x2\r\n\r\n" + framed("{}")},
       {"E:is not a number", "M:{}"}},
      {"no length",
       {"Content-Type: a\r\n\r\n" + framed("{}")},
       {"E:without Content-Length", "M:{}"}},
      {"a header line without a colon", {"hello\r\n\r\n" + framed("{}")}, {"E:has no ':'", "M:{}"}},
      {"too long", {"Content-Length: 999999999\r\n\r\n" + framed("{}")}, {"E:too long", "M:{}"}},
      {"a header that never ends", {std::string(5000, 'x')}, {"E:without its end"}},
      {"a header that never ends, then a message",
       {std::string(5000, 'x'), framed("[3]")},
       {"E:without its end", "M:[3]"}},
      // The damaged message's body is skipped up to the next header.
      {"a negative length with its body", {"Content-Length: -5\r\n\r\n{\"seq\":1}" + framed("[1]")},
       {"E:is not a number", "M:[1]"}},
      {"a non-numeric length with its body", {"Content-Length: ten\r\n\r\n{\"a\":1}", framed("[2]")},
       {"E:is not a number", "M:[2]"}},
      {"a length too large, its body, then a message",
       {"Content-Length: 20000000\r\n\r\n{\"big\":1}" + framed("[4]")},
       {"E:too long", "M:[4]"}},
      {"a body without a header", {"{\"seq\":1,\"type\":\"request\"}" + framed("[5]")},
       {"E:without Content-Length", "M:[5]"}},
      {"bare line ends before and between messages",
       {"\n\n\r\n" + framed("[6]") + "\n\n" + framed("[7]")},
       {"M:[6]", "M:[7]"}},
      {"stray bytes, then a header split over reads",
       {"junk\n", "Conte", "nt-Length: 3\r\n\r\n[8]"},
       {"E:has no ':'", "M:[8]"}},
      {"no header at all, a header later", {"hello\r\n\r\n", "xx", framed("[9]")},
       {"E:has no ':'", "E:without Content-Length", "M:[9]"}},
  };
  for (const Case& c : cases) {
    DapFramer f;
    std::vector<std::string> got;
    for (const auto& chunk : c.chunks) {
      f.Feed(chunk);
      for (;;) {
        std::string body, error;
        const auto r = f.Next(body, error);
        if (r == DapFramer::Result::None) break;
        got.push_back(r == DapFramer::Result::Message ? "M:" + body : "E:" + error);
      }
    }
    ASSERT_EQ(got.size(), c.results.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (c.results[i][0] == 'M')
        EXPECT_EQ(got[i], c.results[i]) << c.name;
      else
        EXPECT_NE(got[i].find(c.results[i].substr(2)), std::string::npos)
            << c.name << ": " << got[i];
    }
  }
}

// A server fed framed requests; its output parsed back into messages.
class DapServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* src = std::getenv("KOR_SOURCE_DIR");
    source = src ? src : ".";
    ::setenv("TARVIK_ROOT", (source + "/sample").c_str(), 1);
    dir = std::filesystem::temp_directory_path() / ("daptest-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "config");
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    server = std::make_unique<DapServer>(out, [](const SimPortRequest& r, std::string*) {
      korsim::registerFreshSimPort(r.model, r.root, r.device);
      return true;
    });
  }
  void TearDown() override {
    server.reset();
    std::filesystem::remove_all(dir);
  }

  void buildDemo() {
    const char* bin = std::getenv("KOR_BIN_DIR");
    ASSERT_TRUE(bin) << "KOR_BIN_DIR is not set";
    std::filesystem::copy(source + "/sample/Projects/demo", dir / "demo");
    const std::string cmd = "cd '" + (dir / "demo").string() + "' && '" + bin +
                            "/korasm' -88 -M -o demo main.src util.src > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

  // Sends a raw body; returns the messages written in answer.
  std::vector<json> raw(const std::string& body) {
    out.str("");
    server->Feed(framed(body));
    std::vector<json> got;
    DapFramer f;
    f.Feed(out.str());
    std::string b, e;
    while (f.Next(b, e) == DapFramer::Result::Message) got.push_back(json::parse(b));
    return got;
  }
  std::vector<json> request(const std::string& command, json args = json::object()) {
    return raw(json{{"seq", ++seq}, {"type", "request"}, {"command", command}, {"arguments", args}}
                   .dump());
  }
  static const json* find(const std::vector<json>& msgs, const std::string& type,
                          const std::string& name) {
    for (const json& m : msgs)
      if (m.value("type", "") == type && m.value(type == "event" ? "event" : "command", "") == name)
        return &m;
    return nullptr;
  }
  static int count(const std::vector<json>& msgs, const std::string& event) {
    int n = 0;
    for (const json& m : msgs) n += m.value("type", "") == "event" && m.value("event", "") == event;
    return n;
  }
  // The request's response: its error message, or "" on success.
  static std::string error(const std::vector<json>& msgs) {
    for (const json& m : msgs)
      if (m.value("type", "") == "response") return m["success"] ? "" : m.value("message", "?");
    return "no response";
  }
  void launchDemo(bool stopOnEntry = true) {
    buildDemo();
    request("initialize", {{"adapterID", "kor"}});
    auto launched = request(
        "launch",
        {{"project", "demo.pjt"}, {"cwd", (dir / "demo").string()}, {"stopOnEntry", stopOnEntry}});
    ASSERT_EQ(error(launched), "");
    ASSERT_TRUE(find(launched, "event", "initialized"));
    auto done = request("configurationDone");
    ASSERT_EQ(count(done, "stopped"), 1);
  }
  std::string path(const char* file) { return (dir / "demo" / file).string(); }
  // A register's value as the variables show it (scope 1: the registers).
  std::string reg(const std::string& name) {
    auto vars = request("variables", {{"variablesReference", 1}});
    for (const json& v : (*find(vars, "response", "variables"))["body"]["variables"])
      if (v["name"] == name) return v["value"];
    return "no " + name;
  }

  std::string source;
  std::filesystem::path dir;
  std::ostringstream out;
  std::unique_ptr<DapServer> server;
  int seq = 0;
};

TEST_F(DapServerTest, MalformedAndOutOfOrderRequestsAnswerClearly) {
  // Messages that are no request get an output event, not a crash.
  for (const char* body : {"{not json", "[1,2]", "{\"type\":\"request\"}", "42"}) {
    auto got = raw(body);
    ASSERT_EQ(got.size(), 1u) << body;
    EXPECT_EQ(got[0]["event"], "output") << body;
  }
  struct Case {
    const char* name;
    std::string body;  // a whole message; SEQ is replaced
    std::string error;
  };
  const std::vector<Case> beforeInit = {
      {"no command", R"({"seq":SEQ,"type":"request"})", "needs"},
      {"a request before initialize", R"({"seq":SEQ,"type":"request","command":"launch"})",
       "send initialize first"},
  };
  const std::vector<Case> afterInit = {
      {"initialize twice", R"({"seq":SEQ,"type":"request","command":"initialize"})",
       "sent already"},
      {"an unknown request", R"({"seq":SEQ,"type":"request","command":"fly"})", "does not serve"},
      {"arguments that are no object",
       R"({"seq":SEQ,"type":"request","command":"launch","arguments":[1]})", "must be an object"},
      {"a session request before launch", R"({"seq":SEQ,"type":"request","command":"next"})",
       "no debug session"},
      {"configurationDone before launch",
       R"({"seq":SEQ,"type":"request","command":"configurationDone"})", "no debug session"},
      {"launch without project or device",
       R"({"seq":SEQ,"type":"request","command":"launch","arguments":{}})", "\"project\""},
      {"launch with a project that is missing",
       R"({"seq":SEQ,"type":"request","command":"launch","arguments":{"project":"/nonexistent/x.pjt"}})",
       "cannot read the project"},
      {"launch with a bad baud rate",
       R"({"seq":SEQ,"type":"request","command":"launch","arguments":{"device":"88C9001","lst":"x.lst","image":"x.hex","baud":300}})",
       "--baud must be"},
      {"launch with an argument of the wrong type",
       R"({"seq":SEQ,"type":"request","command":"launch","arguments":{"project":{"a":1}}})",
       "must be a string"},
  };
  auto run = [&](const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      std::string body = c.body;
      body.replace(body.find("SEQ"), 3, std::to_string(++seq));
      const auto got = raw(body);
      const std::string e = error(got);
      EXPECT_NE(e.find(c.error), std::string::npos) << c.name << ": " << e;
      if (!got.empty() && got[0].contains("request_seq")) {
        EXPECT_EQ(got[0]["request_seq"], seq) << c.name;
      }
    }
  };
  run(beforeInit);
  EXPECT_EQ(error(request("initialize", {{"adapterID", "kor"}})), "");
  run(afterInit);
  EXPECT_FALSE(server->finished());
  EXPECT_EQ(error(request("disconnect")), "");
  EXPECT_TRUE(server->finished());
}

// A launch whose Start Debugging fails is answered with the failure's own
// text; one whose preparation fails, with its reasons and no program prefix.
TEST_F(DapServerTest, AFailedLaunchAnswersWithWhy) {
  buildDemo();
  request("initialize", {{"adapterID", "kor"}});
  const std::string port = (dir / "no-such-port").string();
  auto launched = request("launch", {{"project", "demo.pjt"},
                                     {"cwd", (dir / "demo").string()},
                                     {"port", port}});
  EXPECT_EQ(error(launched), "Communication error. | Check your commport(" + port + ")...");
  auto unprepared = request("launch", {{"device", "88C9001"}, {"image", "x.hex"}});
  EXPECT_EQ(error(unprepared),
            "--script needs the debug information: give --project or --lst FILE");
  // Nothing was left running: a good launch follows.
  auto good = request("launch", {{"project", "demo.pjt"}, {"cwd", (dir / "demo").string()}});
  EXPECT_EQ(error(good), "");
}

// Damaged framing costs the damaged message only: the request after it is
// answered, whether it comes in the same read or the next one.
TEST_F(DapServerTest, TheRequestAfterDamagedFramingIsAnswered) {
  const std::vector<std::string> damage = {
      "Content-Length: -12\r\n\r\n{\"seq\":99}",
      "Content-Length: twelve\r\n\r\n",
      "Content-Length: 4000000000\r\n\r\n{\"seq\":99}",
      "{\"seq\":99,\"type\":\"request\",\"command\":\"threads\"}",
      "\n\n\n",
      "\r\n\r\n",
  };
  for (const bool sameRead : {true, false}) {
    for (const std::string& d : damage) {
      SCOPED_TRACE(d + (sameRead ? " (one read)" : " (two reads)"));
      out.str("");
      const std::string next = framed(
          json{{"seq", ++seq}, {"type", "request"}, {"command", "threads"}}.dump());
      if (sameRead) {
        server->Feed(d + next);
      } else {
        server->Feed(d);
        server->Feed(next);
      }
      DapFramer f;
      f.Feed(out.str());
      std::string b, e;
      bool answered = false;
      while (f.Next(b, e) == DapFramer::Result::Message) {
        const json m = json::parse(b);
        if (m.value("type", "") == "response") answered = m.value("request_seq", 0) == seq;
      }
      EXPECT_TRUE(answered) << out.str();
    }
  }
}

TEST_F(DapServerTest, SessionRequestsRefuseBadArgumentsAndRunningTargets) {
  launchDemo();
  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"setBreakpoints",
       {{"source", {{"path", path("main.src")}}}, {"breakpoints", "x"}},
       "bad arguments"},
      {"setBreakpoints", {{"breakpoints", json::array()}}, "bad arguments"},
      {"goto", {{"threadId", 1}, {"targetId", 7}}, "ask gotoTargets first"},
      {"setVariable",
       {{"variablesReference", 5}, {"name", "pattern"}, {"value", "1"}},
       "only registers"},
      {"setVariable",
       {{"variablesReference", 1}, {"name", "R4"}, {"value", "1FF"}},
       "no byte value"},
      {"setVariable",
       {{"variablesReference", 1}, {"name", "NOPE"}, {"value", "1"}},
       "no register named"},
      {"variables", {{"variablesReference", 99}}, "no variables under reference 99"},
      {"evaluate",
       {{"expression", "no_such_name"}},
       "no symbol or register named \"no_such_name\""},
      {"readMemory", {{"memoryReference", "zz"}, {"count", 4}}, "no memory reference"},
      {"readMemory", {{"memoryReference", "NOPE:0x10"}, {"count", 4}}, "no memory space \"NOPE\""},
      {"readMemory", {{"memoryReference", "0x0"}, {"count", -1}}, "count must be"},
      {"writeMemory", {{"memoryReference", "0x0"}, {"data", "!!"}}, "not base64"},
      {"writeMemory", {{"memoryReference", "0xFFFF"}, {"data", "AQID"}}, "do not fit"},
      {"disassemble",
       {{"memoryReference", "0x0"}, {"instructionCount", -3}},
       "instructionCount must be"},
      {"launch", {{"project", "demo.pjt"}}, "already"},
  };
  for (const Case& c : cases) {
    const std::string e = error(request(c.command, c.args));
    EXPECT_NE(e.find(c.error), std::string::npos) << c.command << " " << c.args.dump() << ": " << e;
  }

  // Memory of a register-group space and of the program, written and read back.
  const std::vector<std::pair<std::string, std::string>> spaces = {{"PAGE0:0x10", "BwgJ"},
                                                                   {"0x0100", "AQID"}};
  for (const auto& [reference, data] : spaces) {
    EXPECT_EQ(error(request("writeMemory", {{"memoryReference", reference}, {"data", data}})), "");
    auto read = request("readMemory", {{"memoryReference", reference}, {"count", 3}});
    EXPECT_EQ((*find(read, "response", "readMemory"))["body"]["data"], data) << reference;
  }

  // Disassembly past both ends of the program: exactly the count, one row per
  // address, placeholders outside it.
  for (const int offset : {-3, 10}) {
    auto dis = request(
        "disassemble",
        {{"memoryReference", "0x0020"}, {"instructionOffset", offset}, {"instructionCount", 24}});
    const json& rows = (*find(dis, "response", "disassemble"))["body"]["instructions"];
    ASSERT_EQ(rows.size(), 24u) << offset;
    std::set<std::string> addresses;
    for (const json& r : rows) addresses.insert(r["address"].get<std::string>());
    EXPECT_EQ(addresses.size(), 24u) << offset << ": " << rows.dump();
  }

  // Free run: requests that need a halted target say so; pause stops it.
  auto cont = request("continue", {{"threadId", 1}});
  EXPECT_EQ(error(cont), "");
  EXPECT_EQ(count(cont, "stopped"), 0);
  for (const char* command : {"next", "stackTrace", "scopes", "setBreakpoints", "readMemory"})
    EXPECT_EQ(error(request(command, {{"threadId", 1}})), "target is running") << command;
  auto paused = request("pause", {{"threadId", 1}});
  ASSERT_EQ(count(paused, "stopped"), 1);
  EXPECT_EQ((*find(paused, "event", "stopped"))["body"]["reason"], "pause");
  EXPECT_EQ(error(request("stackTrace", {{"threadId", 1}})), "");
}

TEST_F(DapServerTest, EveryExecutionRequestEndsInOneStoppedEvent) {
  launchDemo();
  auto set = request("setBreakpoints", {{"source", {{"path", path("main.src")}}},
                                        {"breakpoints", {{{"line", 12}}, {{"line", 1}}}}});
  const json& bps = (*find(set, "response", "setBreakpoints"))["body"]["breakpoints"];
  EXPECT_TRUE(bps[0]["verified"]);
  EXPECT_FALSE(bps[1]["verified"]);
  EXPECT_NE(bps[1]["message"].get<std::string>().find("no code"), std::string::npos);
  // A flag on a label line lands on the instruction after it: the reply and
  // a breakpoint event say where.
  auto moved = request("setBreakpoints", {{"source", {{"path", path("util.src")}}},
                                          {"breakpoints", {{{"line", 6}}}}});
  EXPECT_EQ((*find(moved, "response", "setBreakpoints"))["body"]["breakpoints"][0]["line"], 7);
  ASSERT_TRUE(find(moved, "event", "breakpoint"));
  EXPECT_EQ((*find(moved, "event", "breakpoint"))["body"]["breakpoint"]["line"], 7);
  request("setBreakpoints",
          {{"source", {{"path", path("util.src")}}}, {"breakpoints", json::array()}});
  auto targets = request("gotoTargets", {{"source", {{"path", path("main.src")}}}, {"line", 13}});
  const int target = (*find(targets, "response", "gotoTargets"))["body"]["targets"][0]["id"];

  struct Step {
    const char* command;
    json args;
    const char* reason;
    int line;  // of the stop, in main.src or util.src
  };
  const std::vector<Step> steps = {
      {"continue", {{"threadId", 1}}, "breakpoint", 12},
      {"next", {{"threadId", 1}}, "step", 13},
      {"stepIn", {{"threadId", 1}}, "step", 7},
      {"stepOut", {{"threadId", 1}}, "step", 14},
      {"goto", {{"threadId", 1}, {"targetId", target}}, "goto", 13},
      {"next", {{"threadId", 1}}, "step", 14},
      {"pause", {{"threadId", 1}}, "pause", 14},  // already halted: still one stop
  };
  for (const Step& s : steps) {
    auto got = request(s.command, s.args);
    ASSERT_EQ(error(got), "") << s.command;
    ASSERT_EQ(count(got, "stopped"), 1) << s.command;
    EXPECT_EQ((*find(got, "event", "stopped"))["body"]["reason"], s.reason) << s.command;
    auto trace = request("stackTrace", {{"threadId", 1}});
    const json& frame = (*find(trace, "response", "stackTrace"))["body"]["stackFrames"][0];
    EXPECT_EQ(frame["line"], s.line) << s.command;
  }
  // Into the macro call of line 15: the frame shows the call's line, marked.
  ASSERT_EQ(count(request("next", {{"threadId", 1}}), "stopped"), 1);
  auto inMacro = request("stackTrace", {{"threadId", 1}});
  const json& macroFrame = (*find(inMacro, "response", "stackTrace"))["body"]["stackFrames"][0];
  EXPECT_EQ(macroFrame["line"], 15);
  EXPECT_NE(macroFrame["name"].get<std::string>().find("(macro)"), std::string::npos) << macroFrame;
  // Removing the break point deletes its flag: continue runs freely now.
  request("setBreakpoints",
          {{"source", {{"path", path("main.src")}}}, {"breakpoints", json::array()}});
  auto cont = request("continue", {{"threadId", 1}});
  EXPECT_EQ(count(cont, "stopped"), 0);
  auto end = request("terminate");
  EXPECT_EQ(error(end), "");
  EXPECT_EQ(count(end, "terminated"), 1);
  EXPECT_EQ(error(request("stackTrace", {{"threadId", 1}})), "no debug session: send launch first");
}

// A launch with historyMb on SIM may go back: the client is told it may step
// back; stepBack, reverseContinue and lastWrite each end in one stop where
// the recorded past puts the target, and the frames show it.
TEST_F(DapServerTest, StepBackReverseContinueAndLastWrite) {
  SetHistoryTap(std::make_shared<EngineHistoryTap<korsim::Engine>>(&korsim::simEngine));
  buildDemo();
  request("initialize", {{"adapterID", "kor"}});
  EXPECT_EQ(error(request("stepBack", {{"threadId", 1}})), "no debug session: send launch first");
  auto launched = request("launch", {{"project", "demo.pjt"}, {"cwd", (dir / "demo").string()},
                                     {"stopOnEntry", true}, {"historyMb", 16}});
  ASSERT_EQ(error(launched), "");
  const json* caps = find(launched, "event", "capabilities");
  ASSERT_TRUE(caps);
  EXPECT_EQ((*caps)["body"]["capabilities"]["supportsStepBack"], true);
  ASSERT_EQ(count(request("configurationDone"), "stopped"), 1);
  request("setBreakpoints", {{"source", {{"path", path("main.src")}}}, {"breakpoints", {{{"line", 14}}}}});
  struct Step {
    const char* command;
    json args;
    const char* reason;
    const char* file;
    int line;
  };
  const std::vector<Step> steps = {
      {"continue", {{"threadId", 1}}, "breakpoint", "main.src", 14},
      {"next", {{"threadId", 1}}, "step", "main.src", 15},
      {"stepBack", {{"threadId", 1}, {"granularity", "instruction"}}, "step", "main.src", 14},
      {"stepBack", {{"threadId", 1}, {"granularity", "instruction"}}, "step", "util.src", 12},  // back into next_pattern's ret
      {"continue", {{"threadId", 1}}, "breakpoint", "main.src", 14},
      {"continue", {{"threadId", 1}}, "breakpoint", "main.src", 14},
      {"reverseContinue", {{"threadId", 1}}, "breakpoint", "main.src", 14},
      {"lastWrite", {{"what", "R5"}}, "step", "util.src", 9},  // ldc r5, #pattern[rr6]
  };
  for (const Step& s : steps) {
    auto got = request(s.command, s.args);
    ASSERT_EQ(error(got), "") << s.command;
    ASSERT_EQ(count(got, "stopped"), 1) << s.command;
    EXPECT_EQ((*find(got, "event", "stopped"))["body"]["reason"], s.reason) << s.command;
    auto trace = request("stackTrace", {{"threadId", 1}});
    const json& frame = (*find(trace, "response", "stackTrace"))["body"]["stackFrames"][0];
    EXPECT_EQ(frame["line"], s.line) << s.command;
    EXPECT_NE(frame["source"]["path"].get<std::string>().find(s.file), std::string::npos) << s.command;
  }
  EXPECT_NE(error(request("lastWrite", json::object())).find("arguments.what"), std::string::npos);
  request("terminate");
  SetHistoryTap(nullptr);
}

// The simulator's history as the process installs it, for one test.
struct HistoryTapInstalled {
  HistoryTapInstalled() {
    SetHistoryTap(std::make_shared<EngineHistoryTap<korsim::Engine>>(&korsim::simEngine));
  }
  ~HistoryTapInstalled() { SetHistoryTap(nullptr); }
};

// A launch on SIM keeps the past without being asked. stepBack goes back a
// line (a routine that returned to here undone whole: back on its call) or
// one instruction (onto the routine's ret); the registers and the frame show
// the past, and going forward repeats it.
TEST_F(DapServerTest, HistoryIsKeptByDefaultAndStepBackGoesByLineOrInstruction) {
  HistoryTapInstalled tap;
  buildDemo();
  auto init = request("initialize", {{"adapterID", "kor"}});
  EXPECT_EQ((*find(init, "response", "initialize"))["body"]["supportsSteppingGranularity"], true);
  auto launched = request("launch", {{"project", "demo.pjt"}, {"cwd", (dir / "demo").string()},
                                     {"stopOnEntry", true}});
  ASSERT_EQ(error(launched), "");
  const json* caps = find(launched, "event", "capabilities");
  ASSERT_TRUE(caps);
  EXPECT_EQ((*caps)["body"]["capabilities"]["supportsStepBack"], true);
  ASSERT_EQ(count(request("configurationDone"), "stopped"), 1);
  request("setBreakpoints", {{"source", {{"path", path("main.src")}}}, {"breakpoints", {{{"line", 13}}}}});

  struct Step {
    const char* command;
    json args;
    const char* reason;
    const char* file;
    int line;
    const char* ip;  // the frame's instruction pointer ("": not checked)
    const char* r4;  // and the registers there ("": not checked)
    const char* r5;
  };
  // The loop's call of next_pattern is at 0x0024 and main.src:13; the
  // routine reads r5 = pattern[r4] and advances r4.
  const std::vector<Step> steps = {
      {"continue", json::object(), "breakpoint", "main.src", 13, "0x0024", "00", ""},
      {"stepIn", {{"granularity", "instruction"}}, "step", "util.src", 7, "", "00", ""},
      {"stepOut", {{"granularity", "line"}}, "step", "main.src", 14, "0x0027", "01", "01"},
      {"stepBack", {{"granularity", "line"}}, "step", "main.src", 13, "0x0024", "00", ""},
      {"next", {{"granularity", "statement"}}, "step", "main.src", 14, "0x0027", "01", "01"},
      {"stepBack", json::object(), "step", "main.src", 13, "0x0024", "00", ""},  // DAP's default: statement
      {"next", json::object(), "step", "main.src", 14, "0x0027", "01", "01"},
      {"stepBack", {{"granularity", "instruction"}}, "step", "util.src", 12, "", "01", "01"},
      {"stepBack", {{"granularity", "statement"}}, "step", "util.src", 11, "", "01", "01"},
      // Forward through the recorded future and beyond it, to the next pass.
      {"continue", json::object(), "breakpoint", "main.src", 13, "0x0024", "01", "01"},
      {"reverseContinue", json::object(), "breakpoint", "main.src", 13, "0x0024", "00", ""},
      {"lastWrite", {{"what", "R4"}}, "step", "main.src", 12, "", "", ""},  // ld r4, #0
      {"next", json::object(), "step", "main.src", 13, "0x0024", "00", ""},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(std::string(st.command) + " " + st.args.dump());
    json args = st.args;
    args["threadId"] = 1;
    auto got = request(st.command, args);
    ASSERT_EQ(error(got), "");
    ASSERT_EQ(count(got, "stopped"), 1);
    EXPECT_EQ((*find(got, "event", "stopped"))["body"]["reason"], st.reason);
    auto trace = request("stackTrace", {{"threadId", 1}});
    const json& frames = (*find(trace, "response", "stackTrace"))["body"]["stackFrames"];
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]["line"], st.line);
    EXPECT_NE(frames[0]["source"]["path"].get<std::string>().find(st.file), std::string::npos);
    if (*st.ip) {
      EXPECT_EQ(frames[0]["instructionPointerReference"], st.ip);
    }
    if (*st.r4) {
      EXPECT_EQ(reg("R4"), st.r4);
    }
    if (*st.r5) {
      EXPECT_EQ(reg("R5"), st.r5);
    }
  }
  EXPECT_NE(error(request("stepBack", {{"threadId", 1}, {"granularity", "page"}})).find("granularity must be"),
            std::string::npos);
  request("terminate");
}

// Changing a register or memory in the past asks first (answered Yes, shown
// as an output event) and discards the recorded future: going forward then
// runs with the new value instead of repeating what was recorded.
TEST_F(DapServerTest, ChangingThePastAsksAndDiscardsTheFuture) {
  HistoryTapInstalled tap;
  launchDemo();
  request("setBreakpoints", {{"source", {{"path", path("main.src")}}}, {"breakpoints", {{{"line", 13}}}}});
  auto questions = [](const std::vector<json>& msgs) {
    int n = 0;
    for (const json& m : msgs) {
      if (m.value("event", "") != "output") continue;
      const std::string text = m["body"]["output"];
      n += text.find("Changing the past discards the ") != std::string::npos &&
           text.find(" instructions recorded after this point. Go on? -> Yes\n") != std::string::npos;
    }
    return n;
  };
  auto move = [&](const char* command, json args, int line) {
    args["threadId"] = 1;
    auto got = request(command, args);
    ASSERT_EQ(count(got, "stopped"), 1) << command;
    auto trace = request("stackTrace", {{"threadId", 1}});
    EXPECT_EQ((*find(trace, "response", "stackTrace"))["body"]["stackFrames"][0]["line"], line) << command;
  };
  struct Change {
    const char* command;
    json args;
    const char* r4;       // at the call, back in the past
    const char *r4After, *r5After;  // after Step Over of the call
  };
  // pattern is at 0x0040 in program memory: 01H, 02H, 04H, 08H, 10H, 20H, ...
  // The recorded future of the first pass has r4 01 and r5 01 after the call;
  // of the second, r4 06 and r5 20.
  const std::vector<Change> changes = {
      {"setVariable", {{"variablesReference", 1}, {"name", "R4"}, {"value", "05"}}, "00", "06", "20"},
      {"writeMemory", {{"memoryReference", "0x0045"}, {"data", "Wg=="}}, "05", "06", "5A"},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.command);
    move("continue", json::object(), 13);
    move("next", json::object(), 14);
    move("stepBack", {{"granularity", "line"}}, 13);
    ASSERT_EQ(reg("R4"), c.r4);
    auto changed = request(c.command, c.args);
    ASSERT_EQ(error(changed), "");
    EXPECT_EQ(questions(changed), 1) << json(changed).dump();
    move("next", json::object(), 14);
    EXPECT_EQ(reg("R4"), c.r4After);
    EXPECT_EQ(reg("R5"), c.r5After);
    // No future is left to lose: the same change at the present asks nothing.
    EXPECT_EQ(questions(request(c.command, c.args)), 0);
  }
  request("terminate");
}

// "historyMb": 0 keeps no past: no capabilities event, and the moves back
// say why they cannot go.
TEST_F(DapServerTest, AHistoryOfZeroKeepsNoPast) {
  HistoryTapInstalled tap;
  buildDemo();
  request("initialize", {{"adapterID", "kor"}});
  auto launched = request("launch", {{"project", "demo.pjt"}, {"cwd", (dir / "demo").string()},
                                     {"stopOnEntry", true}, {"historyMb", 0}});
  ASSERT_EQ(error(launched), "");
  EXPECT_FALSE(find(launched, "event", "capabilities"));
  ASSERT_EQ(count(request("configurationDone"), "stopped"), 1);
  ASSERT_EQ(count(request("next", {{"threadId", 1}}), "stopped"), 1);
  for (const char* command : {"stepBack", "reverseContinue", "lastWrite"}) {
    auto got = request(command, {{"threadId", 1}, {"what", "R4"}});
    EXPECT_NE(error(got).find("\"historyMb\" not 0"), std::string::npos) << command << ": " << error(got);
    EXPECT_EQ(count(got, "stopped"), 0) << command;
  }
  request("terminate");
}

// The emulator's USB device leaves while the target is halted: a memory read
// says that the device was removed rather than that the read went wrong.
TEST_F(DapServerTest, AMemoryReadAfterAUsbRemovalSaysTheDeviceWasRemoved) {
  buildDemo();
  korsim::registerFreshSimUsb(source + "/sample", "88C9001");
  struct Unregister {
    ~Unregister() { korsim::resetSimUsb(); }
  } unregister;
  request("initialize", {{"adapterID", "kor"}});
  ASSERT_EQ(error(request("launch", {{"project", "demo.pjt"},
                                     {"cwd", (dir / "demo").string()},
                                     {"port", "USB"},
                                     {"model", "dorn"},
                                     {"stopOnEntry", true}})),
            "");
  ASSERT_EQ(count(request("configurationDone"), "stopped"), 1);
  const json read = {{"memoryReference", "0x0100"}, {"count", 3}};
  EXPECT_EQ(error(request("readMemory", read)), "");
  korsim::simUsbUnplug();
  EXPECT_EQ(error(request("readMemory", read)), "Emulator removed from USB.");
}

}  // namespace
}  // namespace tarvik
