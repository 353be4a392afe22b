#include "sim/write_log.h"

#include <algorithm>

namespace korsim {

WriteLog::WriteLog() = default;
WriteLog::~WriteLog() = default;

int WriteLog::follow(LogSpace space, uint32_t addr) {
  std::lock_guard g(m_);
  for (size_t i = 0; i < asked_.size(); ++i)
    if (asked_[i].space == space && asked_[i].addr == addr) return int(i);
  if (asked_.size() >= kMaxCells) return -1;
  asked_.push_back({space, addr});
  pending_.store(true, std::memory_order_release);
  return int(asked_.size() - 1);
}

void WriteLog::restart() {
  std::lock_guard g(m_);
  asked_.clear();
  applied_ = 0;
  restart_ = true;
  generation_.fetch_add(1, std::memory_order_acq_rel);
  pending_.store(true, std::memory_order_release);
}

size_t WriteLog::read(size_t from, size_t max, std::vector<LoggedWrite>* out) const {
  const size_t n = size();
  if (from >= n) return 0;
  const size_t end = std::min(n, from + max);
  out->reserve(out->size() + (end - from));
  for (size_t i = from; i < end;) {
    const size_t chunk = i / kChunk, at = i % kChunk;
    const size_t take = std::min(end - i, kChunk - at);
    out->insert(out->end(), chunks_[chunk].get() + at, chunks_[chunk].get() + at + take);
    i += take;
  }
  return end - from;
}

size_t WriteLog::bytes() const {
  size_t chunks = 0;
  for (const auto& c : chunks_) chunks += c ? 1 : 0;
  return chunks * kChunk * sizeof(LoggedWrite);
}

void WriteLog::newChunk(size_t i) { chunks_[i].reset(new LoggedWrite[kChunk]); }

uint16_t& WriteLog::table(LogSpace s, uint32_t a) {
  switch (s) {
    case LogSpace::Regs: return regTable_[a & 0xFF];
    case LogSpace::Regs1: return regTable_[256 + (a & 0xFF)];
    case LogSpace::Nibbles: return nibbleTable_[a & 0xFFF];
    case LogSpace::Data:
      break;
  }
  if (!dataTable_) dataTable_.reset(new uint16_t[0x10000]());
  dataFollowed_ = true;
  return dataTable_[a & 0xFFFF];
}

void WriteLog::clearCells() {
  cellCount_ = 0;
  direct_.clear();
  regTable_.fill(0);
  nibbleTable_.fill(0);
  if (dataTable_) std::fill(dataTable_.get(), dataTable_.get() + 0x10000, uint16_t(0));
  dataFollowed_ = false;
}

}  // namespace korsim
