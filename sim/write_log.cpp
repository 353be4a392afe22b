/*
 * Holds the out-of-line parts of the write log. follow and restart only record a request under m_
 * and raise pending_, and the engine thread acts on it at its next apply. read copies from the
 * chunk ring without the lock, then rechecks first() and drops any copied entries the writer may
 * have overwritten meanwhile.
 */
#include "sim/write_log.h"

#include <algorithm>

namespace korsim {

WriteLog::WriteLog() = default;
WriteLog::~WriteLog() = default;

int WriteLog::follow(LogSpace space, uint32_t addr) {
  std::lock_guard g(m_);
  // A cell asked for before, even one not yet applied, answers its earlier index.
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
  // Zero, so the next apply takes every later follow as new; the cells and entries themselves are
  // cleared on the engine thread when it sees restart_.
  applied_ = 0;
  restart_ = true;
  generation_.fetch_add(1, std::memory_order_acq_rel);
  pending_.store(true, std::memory_order_release);
}

size_t WriteLog::read(size_t* from, size_t max, std::vector<LoggedWrite>* out) const {
  const size_t n = size();
  size_t lost = 0;
  if (*from < first()) {
    lost = first() - *from;
    *from = first();
  }
  if (*from >= n) return lost;
  const size_t start = *from, end = std::min(n, start + max), mark = out->size();
  out->reserve(mark + (end - start));
  for (size_t i = start; i < end;) {
    const size_t chunk = (i / kChunk) % kMaxChunks, at = i % kChunk;
    const size_t take = std::min(end - i, kChunk - at);
    out->insert(out->end(), chunks_[chunk].get() + at, chunks_[chunk].get() + at + take);
    i += take;
  }
  // The writer may have reused a chunk while it was copied: what went meanwhile is not trusted.
  const size_t gone = first();
  // Example: copying indices 5..7 while first() has moved on to 131072 gives drop 3, which erases
  // the whole copy, and *from then jumps to 131072.
  if (gone > start) {
    const size_t drop = std::min(gone, end) - start;
    out->erase(out->begin() + long(mark), out->begin() + long(mark + drop));
    lost += drop;
  }
  *from = std::max(end, gone);
  return lost;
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
  // The 64K-entry data table is allocated only the first time a data cell is followed.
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
