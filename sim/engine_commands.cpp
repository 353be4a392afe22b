// The emulator's commands, one frame at a time: the dispatch by command code
// and the commands with more to them than a line (memory, control registers,
// system files, history, watch reads, board information).
#include <algorithm>
#include <cstring>

#include "ide/link/protocol.h"
#include "sim/engine.h"

namespace korsim {

using namespace tarvik::wire;

namespace {

// Header "EOS:KOR8:100" (or EID:...) at the start of a system file.
bool parseHeader(const std::vector<uint8_t>& d, const char* tag, std::string& family, unsigned& ver) {
  // Only the first 32 bytes are examined. The tag must fill the first four bytes, the family runs
  // up to the next colon, and the version is the decimal digits after it, so "EOS:KOR8:100" gives
  // family "KOR8" and version 100.
  std::string s(d.begin(), d.begin() + std::min<size_t>(d.size(), 32));
  if (s.compare(0, 4, tag) != 0) return false;
  size_t c = s.find(':', 4);
  if (c == std::string::npos) return false;
  family = s.substr(4, c - 4);
  unsigned v = 0;
  size_t i = c + 1, digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 3) v = v * 10 + unsigned(s[i++] - '0'), ++digits;
  if (!digits) return false;
  ver = v;
  return true;
}

void store(std::vector<uint8_t>& v, uint32_t addr, const uint8_t* d, size_t n) {
  // Records may arrive at any address and in any order; the gap a later record leaves is filled
  // with 0xFF.
  if (v.size() < addr + n) v.resize(addr + n, 0xFF);
  std::memcpy(v.data() + addr, d, n);
}

}  // namespace

// ---- Commands -----------------------------------------------------------------------

void Engine::dispatch(uint16_t n, uint8_t p1, uint8_t p2, uint8_t c, const uint8_t* d) {
  const uint16_t addr = uint16_t(p1 << 8 | p2);
  switch (c) {
    case kCmdProgramRecord:
    case kCmdWriteProgram:
      // Set so the history compares the program stores after this command.
      programWritten_ = true;
      // codeStore() is the target flash or the program image of the selected bank, chosen by bit 0
      // of the target options. The index wraps at 16 bits, so 0x20 bytes written from FFF0
      // continue at 0000.
      for (uint16_t i = 0; i < n; ++i) codeStore()[uint16_t(addr + i)] = d[i];
      break;
    case kCmdWriteAttributes:
      for (uint16_t i = 0; i < n; ++i) attr_[bank_][uint16_t(addr + i)] = d[i];
      break;
    case kCmdSegmentRecord: break;  // nothing to do on 16-bit models
    case kCmdReadHistory: readHistory(p1, p2, n, d); break;
    case kCmdMemory: memoryOp(p1, p2, n, d); break;
    case kCmdRunControl: runControl(p1, p2, n, d); break;
    case kCmdControlRegister: controlReg(p1, p2, n, d); break;
    case kCmdBreakFlag:
      if (n >= 2) {
        // d[0] is the flag mask and d[1] the operation; any other operation leaves the flag
        // unchanged, and a frame with fewer than two bytes is ignored.
        uint8_t& f = flags_[bank_][addr];
        if (d[1] == kFlagSet) f |= d[0];
        else if (d[1] == kFlagClear) f &= uint8_t(~d[0]);
      }
      break;
    case kCmdReadFlags:
      // Three bytes are returned for the same address of the selected bank: code byte, attribute
      // and break flags.
      reply(p1, p2, {codeStore()[addr], attr_[bank_][addr], flags_[bank_][addr]});
      break;
    case kCmdClearAllFlags:
      std::fill(flags_[bank_].begin(), flags_[bank_].end(), 0);
      status(kCmdClearAllFlags);
      break;
    case kCmdSetBaud: {
      // A zero rate means no data, a USB link or a code giving no rate; in each of these cases
      // baud_ is left as it was.
      int rate = n && !opt_.usb ? RateOfBaudCode(d[0]) : 0;
      if (rate) {
        // The acknowledgement leaves at the old rate; switch after it.
        if (!out_.empty()) out_.back().baudAfter = rate;
        baud_ = rate;
      }
      break;
    }
    case kCmdComDatRecord: case kCmdEidRecord: case kCmdSystemBegin: case kCmdEosRecord:
    case kCmdSystemEnd:
      systemFile(c, addr, n, d);
      break;
    case kCmdClockWord:
      if (n >= 3) {
        // The clock word is 24 bits, low byte first; a word that converts to 0 kHz is ignored.
        uint32_t k = clockWordToKHz(uint32_t(d[0] | d[1] << 8 | d[2] << 16));
        if (k) clockKHz_ = k;
      }
      break;
    case kCmdClockDirect:
      // Two bytes give kHz directly, high byte first: 27 10 gives 10000. All zeros are ignored.
      if (n == 2 && (d[0] || d[1])) clockKHz_ = uint32_t(d[0] << 8 | d[1]);
      break;
    case kCmdReadMemory: {
      // d[0] is the memory space and d[1] the count (0 to 255). A count of 0 gives an empty reply.
      const uint8_t sp = n ? d[0] : 0, cnt = n >= 2 ? d[1] : 0;
      std::vector<uint8_t> r(cnt);
      for (int i = 0; i < cnt; ++i) r[i] = *space(sp, uint16_t(addr + i));
      reply(p1, p2, r);
      break;
    }
    case kCmdSelectBank:
      // Only the Cirro has banks (0 to 3); on any other model the bank stays 0.
      if (n) bank_ = opt_.model == Model::Cirro ? (d[0] & 3) : 0;
      break;
    case kCmdWatchRead: watchRead(p1, p2, n, d); break;
    case kCmdWriteExternal:
      for (uint16_t i = 0; i < n; ++i) core_.data[uint16_t(addr + i)] = d[i];
      break;
    case kCmdTargetVcc:
      if (n) vcc_ = d[0];
      break;
    case kCmdIdentity:
      // The loaded EOS decides the family; before any EOS is loaded, the device's core4 setting
      // does.
      send(identityText(opt_.model, eosVersion_ ? eosFamily_ : opt_.device.core4 ? "KOR4" : "KOR8", eosVersion_));
      break;
    case kCmdDornInfo: dornInfo(p1, p2, n, d); break;
    case kCmdProgramming:
      programWritten_ = true;
      // The programmer returns its answer as a list of chunks, and each one is queued on its own.
      for (const std::string& chunk : programmer_.command(addr, d, n, codeStore(), opt_.usb)) send(chunk);
      break;
    default:
      break;  // kCmdUnacknowledged and unknown codes: no reply
  }
}

void Engine::systemFile(uint8_t c, uint16_t addr, uint16_t n, const uint8_t* d) {
  switch (c) {
    case kCmdSystemBegin:
      // Records are stored whether or not a file is open, but only an open file is checked for its
      // header at the end.
      eosOpen_ = true;
      eosData_.clear();
      break;
    case kCmdEosRecord: store(eosData_, addr, d, n); break;
    case kCmdSystemEnd: {
      std::string fam;
      unsigned v = 0;
      if (eosOpen_ && parseHeader(eosData_, "EOS:", fam, v)) {
        eosFamily_ = fam;
        eosVersion_ = v;
        // Only a change of core resets the target, so reloading an EOS of the same family keeps
        // the current state.
        if (selectCore()) enterReset();
      } else if (eosOpen_) {
        logFrame("NOTE", "EOS file without a header");
      }
      // The file is closed whether or not its header was accepted.
      eosOpen_ = false;
      break;
    }
    case kCmdComDatRecord: store(comData_, addr, d, n); break;
    case kCmdEidRecord: {
      store(eidData_, addr, d, n);
      std::string fam;
      unsigned v = 0;
      // The record is stored before the check, so the header is parsed from the record at address
      // 0; records at other addresses never re-read it.
      if (addr == 0 && parseHeader(eidData_, "EID:", fam, v)) {
        eidVersion_ = v;
        // Bit 4 of 8007 tells the debugger the family: set for KOR8, clear for KOR4.
        eidKor4_ = fam == "KOR4";
        ctl(kCtlTargetIdLow) = uint8_t(v & 0xFF);
        // Version 100 (0x064) on KOR8 gives 8006 = 0x64 and 8007 = 0x10. Bits 8 to 11 of the
        // version go in the low nibble of 8007.
        ctl(kCtlTargetIdHigh) = uint8_t((eidKor4_ ? 0 : 0x10) | ((v >> 8) & 0x0F));
      }
      break;
    }
  }
}

void Engine::memoryOp(uint8_t p1, uint8_t p2, uint16_t n, const uint8_t* d) {
  const uint16_t addr = uint16_t(p1 << 8 | p2);
  // An empty frame gives operation 0xFF.
  const uint8_t op = n ? d[0] : 0xFF;
  switch (op) {
    case kMemFill: {
      if (n < 5) break;
      // The fill layout is: count in d[1..2], high byte first; value in d[3]; space in d[4]. A
      // count of 0 means 65536, and addresses wrap at 16 bits.
      uint32_t cnt = uint32_t(d[1] << 8 | d[2]);
      if (!cnt) cnt = 0x10000;
      // Until an EID file is loaded the pod is unconfigured: attribute fills
      // are answered but not kept, so the debugger's target-id test fails
      // and it loads the EID.
      programWritten_ = programWritten_ || d[4] == kSpaceProgram;
      if (d[4] != kSpaceAttributes || eidVersion_)
        for (uint32_t i = 0; i < cnt; ++i) *space(d[4], uint16_t(addr + i)) = d[3];
      reply(p1, p2, {kMemFill});
      break;
    }
    case kMemSetMaxAddress:
    case kMemLoadMonitor: reply(p1, p2, {op}); break;
    case kMemSetPc:
      // Both cores get the new PC. The PC bank becomes the selected bank, and core_.code is
      // rebound to that bank's execution store.
      cpu_.pc = addr;
      pcBank_ = bank_;
      core_.code = &execStore();
      if (kor4_) cpu4_->setPc(addr);
      resetPending_ = false;
      reply(p1, p2, {kMemSetPc});
      break;
    case kMemReadWord: {
      // Only 8232 reads a value: the trace write position within the 32K ring. Every other address
      // reads 0, and the word is sent high byte first.
      uint16_t v = addr == 0x8232 ? uint16_t(cpu_.tracePos & 0x7FFF) : 0;
      reply(p1, p2, {uint8_t(v >> 8), uint8_t(v)});
      break;
    }
    case kMemEepromBlock:
      // d[0] is the operation, so data byte d[i] lands at addr + i - 1.
      for (uint16_t i = 1; i < n; ++i) core_.data[uint16_t(addr + i - 1)] = d[i];
      reply(p1, p2, {kMemEepromBlock});
      break;
    default: break;
  }
}

void Engine::controlReg(uint8_t p1, uint8_t p2, uint16_t n, const uint8_t* d) {
  // Page 80 selects ctl8_ and page 00 selects ctl0_. On any other page writes are dropped and
  // reads give 0.
  std::array<uint8_t, 256>* bank = p1 == 0x80 ? &ctl8_ : p1 == 0x00 ? &ctl0_ : nullptr;
  const uint16_t reg = uint16_t(p1 << 8 | p2);
  // d[1] is the value and d[2] the operation: clear bits, set bits, or, for any other code,
  // assign.
  if (n >= 3 && d[0] == kControlWrite) {  // 00 v op
    if (!bank) return;
    uint8_t& r = (*bank)[p2];
    const uint8_t v = d[1];
    if (d[2] == kControlClearBits) r &= uint8_t(~v);
    else if (d[2] == kControlSetBits) r |= v;
    else r = v;
    if (reg == kCtlDataBreakMode) dataBreakArmed_ = true;
    if (reg == kCtlTargetOptions) core_.code = &execStore();
    // The programmer is given the value sent, not the register's value after the clear or set.
    if (p1 == 0x00 && Programmer::IsControlRegister(p2)) programmer_.control(p2, v);
    // Setting bit 5 of the timer control register restarts the timer measurement.
    if (reg == kCtlTimerControl && d[2] == kControlSetBits && (v & 0x20))
      timerRequests_ = 0, timerOpen_ = false;
    return;
  }
  if (n >= 1 && d[0] == kControlRead) {  // value in reply byte 3
    uint8_t v = bank ? (*bank)[p2] : 0;
    if (reg == kCtlClockGenerator) v = 0x00;  // one clock generator
    // The value goes both in the reply's second address byte and in its data.
    reply(p1, v, {v});
  }
}

void Engine::readHistory(uint8_t p1, uint8_t p2, uint16_t n, const uint8_t* d) {
  // Entries are 32-bit values in a 32K ring, so the start and every index wrap at 0x7FFF.
  const uint16_t start = uint16_t(p1 << 8 | p2) & 0x7FFF;
  const uint8_t cnt = n >= 3 ? d[2] : 0;
  std::vector<uint8_t> r;
  const int parts = opt_.model == Model::Cirro ? 3 : 2;
  // The reply is grouped by byte plane, not by entry. With a count of 2 on a two-part model it is
  // e0 low, e1 low, e0 bits 8-15, e1 bits 8-15; the Cirro adds a third plane, bits 16-23.
  for (int part = 0; part < parts; ++part)
    for (int i = 0; i < cnt; ++i) r.push_back(uint8_t(cpu_.trace[(start + i) & 0x7FFF] >> (8 * part)));
  reply(p1, p2, r);
}

// The watch registers' addresses, two bytes each, mapped onto the register pages.
void Engine::watchRead(uint8_t p1, uint8_t p2, uint16_t n, const uint8_t* d) {
  std::vector<uint8_t> r;
  for (uint16_t i = 0; i + 1 < n; i += 2) {
    uint16_t w = uint16_t(d[i] << 8 | d[i + 1]);
    uint8_t v = 0;
    // 100-1BF map to page 2, 00-BF; 1C0-1FF to page 3, C0-FF; 200-21F to page 2, C0-DF; 220-25F to
    // page 1, C0-FF. For example 0205 reads page 2 C5. Other words read 0, and an odd last byte is
    // ignored.
    if (w >= 0x100 && w < 0x1C0) v = readRegister(2, uint16_t(w - 0x100));
    else if (w >= 0x1C0 && w < 0x200) v = readRegister(3, uint16_t(w - 0x100));
    else if (w >= 0x200 && w < 0x220) v = readRegister(2, uint16_t(w - 0x140));
    else if (w >= 0x220 && w < 0x260) v = readRegister(1, uint16_t(w - 0x160));
    r.push_back(v);
  }
  reply(p1, p2, r);
}

// The board's information: firmware and board versions, serial number, and
// the way into the firmware loader.
void Engine::dornInfo(uint8_t p1, uint8_t p2, uint16_t n, const uint8_t* d) {
  if (n && d[0] == kInfoFirmwareVersion) {
    const auto v = loader_.version();
    // Two zero bytes come first, then the loader's three version bytes.
    reply(p1, p2, {0x00, 0x00, v[0], v[1], v[2]});
  }
  else if (n && d[0] == kInfoBoardVersion) reply(p1, p2, {0x00, 0x01, 0x00});
  else if (n && d[0] == kInfoSerialNumber) {
    std::vector<uint8_t> r{0x00};
    for (char ch : std::string("KS00000001")) r.push_back(uint8_t(ch));
    reply(p1, p2, r);
  }
  else if (n && d[0] == kInfoFirmwareLoader) {
    // The loader takes over once the acknowledgement has left; on a
    // serial line it runs at its own rate.
    loader_.enter();
    if (!opt_.usb) {
      if (!out_.empty()) out_.back().baudAfter = Loader::kBaud;
      baud_ = Loader::kBaud;
    }
  }
}

}  // namespace korsim
