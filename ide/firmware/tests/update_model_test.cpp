// The update's decisions against a scripted loader: the erase poll and its
// bounds, the finish verdicts and the closing message, a closed port.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "ide/link/firmware.h"
#include "ide/link/tests/link_fixture.h"

namespace tarvik::test {
namespace {

Bytes replyOf(std::uint32_t status) { return loader::BuildReply(status); }

Bytes cut(Bytes b, std::size_t n) {
  b.resize(n);
  return b;
}

std::uint16_t operationOf(const Bytes& f) {
  return f.size() >= 12 ? static_cast<std::uint16_t>(f[6] << 8 | f[7]) : 0;
}

class FirmwareModelTest : public LinkTest {
 protected:
  FirmwareUpdate fw{link};
  std::vector<std::pair<std::string, std::string>> shown;
  // What the loader answers an erase and a finish frame with (after "||").
  Response onErase, onFinish;

  void SetUp() override {
    fw.onMessage = [this](const std::string& c, const std::string& t, NoticeKind) {
      shown.emplace_back(c, t);
    };
    openUsb();
    override_ = [this](const Bytes& f) -> std::optional<Response> {
      Response r;
      switch (operationOf(f)) {
        case loader::kOpErase: r = onErase; break;
        case loader::kOpFinish: r = onFinish; break;
        default: break;
      }
      r.defaultAck = false;
      r.ack = {'|', '|'};
      return r;
    };
  }
};

TEST_F(FirmwareModelTest, EraseStatusesAndTheRepliesThePollPassesOver) {
  struct Case {
    const char* what;
    std::vector<Bytes> chunks;
    int chunkDelayMs;
    bool ok;
    std::vector<std::string> memo;
  } cases[] = {
      {"erase, blank check, success",
       {replyOf(loader::kEraseStart), replyOf(loader::kBlankCheck), replyOf(loader::kEraseSuccess)},
       0, true, {"Flash erase start", "Flash blank check", "Flash erase success"}},
      {"an 11-byte reply is ignored",
       {cut(replyOf(loader::kEraseError), 11), replyOf(loader::kEraseSuccess)},
       400, true, {"Flash erase success"}},
      {"a status of no erase step is passed over",
       {replyOf(loader::kWriteOk), replyOf(loader::kEraseError)}, 0, false, {"Flash erase Error"}},
      {"blank check error", {replyOf(loader::kBlankCheckError)}, 0, false, {"Flash blank check error"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FirmwareUpdate update(link);
    onErase = {};
    onErase.chunks = c.chunks;
    onErase.chunkDelayMs = c.chunkDelayMs;
    waiter.realSliceMs = c.chunkDelayMs ? 100 : 150;
    waiter.pauses.clear();
    link.setCommandActive(true);
    EXPECT_EQ(update.EraseFirmwareFlash(), c.ok);
    EXPECT_EQ(update.memo(), c.memo);
    if (c.memo.size() == 3) {
      // Polled every 100 ms, every 600 ms while the erase runs.
      EXPECT_EQ(waiter.pauses, (std::vector<int>{100, 600, 100}));
    }
    // Let late chunks of this case go by before the next.
    waiter.realSliceMs = 5;
    while (!link.ReadAvailable(64).empty()) {
    }
  }
}

TEST_F(FirmwareModelTest, TheErasePollIsBounded) {
  // The loader takes the erase frame and then says nothing.
  enum class Stop { None, LinkClosed, DialogClosed };
  struct Case {
    const char* what;
    Stop stop;  // what happens at the 20th wait of the poll
    std::string memo;
    bool linkOpen;
  } cases[] = {
      {"silent for 120 s", Stop::None, "Flash erase stopped: no answer within 120 s", true},
      {"the link closed", Stop::LinkClosed, "Flash erase stopped: the link was closed", false},
      {"the dialog closed", Stop::DialogClosed, "Update stopped: the dialog was closed", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!link.portOpen()) openUsb();
    FirmwareUpdate update(link);
    link.setCommandActive(true);
    const std::int64_t start = waiter.nowMs();
    int waits = 0;
    waiter.realSliceMs = 150;  // the erase frame's exchange runs at its real pace
    waiter.pauses.clear();
    waiter.onEvents = [&] {
      if (waiter.pauses.empty()) return;
      waiter.realSliceMs = 1;  // the poll has begun: silence costs no real time
      if (++waits != 20) return;
      if (c.stop == Stop::LinkClosed) link.CloseLink();
      if (c.stop == Stop::DialogClosed) update.FormClose();
    };
    EXPECT_FALSE(update.EraseFirmwareFlash());
    waiter.onEvents = nullptr;
    ASSERT_FALSE(update.memo().empty());
    EXPECT_EQ(update.memo().back(), c.memo);
    EXPECT_EQ(link.portOpen(), c.linkOpen);
    const std::int64_t took = waiter.nowMs() - start;
    if (c.linkOpen) {
      EXPECT_GE(took, 120000);
      EXPECT_LT(took, 122000);
    } else {
      EXPECT_LT(took, 20000);
    }
  }
}

TEST_F(FirmwareModelTest, FinishVerdictsAndTheClosingMessage) {
  struct Case {
    const char* what;
    std::vector<Bytes> chunks;
    bool late;  // the verdict comes during the pause after a first, empty read
    bool ok;
    std::string memo;  // the verdict line, if any
  } cases[] = {
      {"download success", {replyOf(loader::kDownloadSuccess)}, false, true, "FLASH DN SUCESS"},
      {"write ok", {replyOf(loader::kWriteOk)}, false, true, "Flash Write OK"},
      {"download fail", {replyOf(loader::kDownloadFail)}, false, false, "FLASH DN FAIL"},
      {"verify error", {replyOf(loader::kVerifyError)}, false, false, "Verify Error"},
      {"verify start without a result", {replyOf(loader::kVerifyStart)}, false, false, "Verify start"},
      {"no answer", {}, false, false, ""},
      {"a late verdict is read after the pause", {}, true, true, "Flash Write OK"},
      // The cut-off start of an answer is dropped: the whole answer that
      // follows is read afresh, not glued onto it.
      {"a short answer is read again in full", {cut(replyOf(loader::kDownloadFail), 5)}, true, true,
       "Flash Write OK"},
  };
  Bytes image(700, 0x11);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FirmwareUpdate update(link);
    update.onMessage = fw.onMessage;
    shown.clear();
    onFinish = {};
    onFinish.chunks = c.chunks;
    waiter.realSliceMs = 150;
    bool sent = false;
    waiter.onEvents = [&] {
      if (c.late && !sent && !waiter.pauses.empty() && waiter.pauses.back() == 1000) {
        sent = true;
        peer->send(replyOf(loader::kWriteOk));
      }
    };
    waiter.pauses.clear();
    link.setCommandActive(true);
    EXPECT_EQ(update.WriteFirmwareImage(image), c.ok);
    waiter.onEvents = nullptr;
    EXPECT_EQ(sent, c.late);
    EXPECT_EQ(update.memo(), c.memo.empty() ? std::vector<std::string>{}
                                            : std::vector<std::string>{c.memo});
    ASSERT_EQ(shown.size(), 1u);
    if (c.ok) {
      EXPECT_EQ(shown[0], std::make_pair(std::string("FW Update OK "), std::string("Push Reset button")));
    } else {
      EXPECT_EQ(shown[0].first, "FW Update Failed");
      EXPECT_NE(shown[0].second.find("Push Reset button"), std::string::npos);
      EXPECT_NE(shown[0].second.find(c.memo.empty() ? "no answer from the loader" : c.memo),
                std::string::npos)
          << shown[0].second;
    }
    EXPECT_FALSE(update.gauge().visible);
  }
}

TEST_F(FirmwareModelTest, WithThePortClosedUpdateOnlySaysSo) {
  link.CloseLink();
  peer->clear();
  EXPECT_FALSE(fw.Update("/nonexistent/fw.bin"));
  EXPECT_EQ(fw.panels()[0], "Closed port");
  EXPECT_TRUE(fw.memo().empty());
  EXPECT_TRUE(shown.empty());
  EXPECT_TRUE(peer->frames().empty());
}

TEST_F(FirmwareModelTest, AFailedSwitchIsAnInitializeError) {
  override_ = [](const Bytes&) -> std::optional<Response> {
    Response r;
    r.defaultAck = false;  // no acknowledgement at all
    return r;
  };
  const std::string path = ::testing::TempDir() + "/fw-init.bin";
  std::ofstream(path, std::ios::binary) << "firmware";
  EXPECT_FALSE(fw.Update(path));
  EXPECT_EQ(fw.memo(), std::vector<std::string>{"Initialize ERROR!!!"});
  EXPECT_TRUE(link.portOpen());  // nothing was switched: the link stays as it was
  EXPECT_FALSE(link.commandActive());
  std::remove(path.c_str());
}

}  // namespace
}  // namespace tarvik::test
