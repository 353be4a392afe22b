// korrun --dap: program memory and the memory-window spaces as bytes
// (base64 on the wire), and the disassembly view's rows.

#include <algorithm>

#include "ide/korrun/dap_server.h"
#include "ide/prompts/notices.h"

namespace tarvik {

using namespace dap;

namespace {

// Each group of 3 bytes becomes 4 digits, and a short last group is padded with '='. Bytes 0x00
// 0x01 give v=0x000100 and digits 0, 0, 4, so the output is "AAE=".
std::string base64(const Bytes& data) {
  static const char* const digits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < data.size(); i += 3) {
    std::uint32_t v = static_cast<std::uint32_t>(data[i]) << 16;
    if (i + 1 < data.size()) v |= static_cast<std::uint32_t>(data[i + 1]) << 8;
    if (i + 2 < data.size()) v |= data[i + 2];
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += i + 1 < data.size() ? digits[(v >> 6) & 63] : '=';
    out += i + 2 < data.size() ? digits[v & 63] : '=';
  }
  return out;
}

// Each digit adds 6 bits, and a byte is taken whenever 8 bits are held. "AAE=" yields 0x00 and
// then 0x01, and stops at '='. Leftover bits under 8 are dropped. Any other character, blanks
// included, gives nullopt.
std::optional<Bytes> unbase64(const std::string& text) {
  Bytes out;
  std::uint32_t v = 0;
  int bits = 0;
  for (char c : text) {
    int d;
    if (c >= 'A' && c <= 'Z')
      d = c - 'A';
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      d = c - '0' + 52;
    else if (c == '+')
      d = 62;
    else if (c == '/')
      d = 63;
    else if (c == '=')
      break;
    else
      return std::nullopt;
    v = (v << 6) | static_cast<std::uint32_t>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((v >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace

// ---- memory
// The space a memory reference names and its first address (plus offset);
// nullopt with the refusal in failure.
std::optional<MemorySpace> DapServer::Impl::memoryStart(const std::string& reference, long long offset,
                                                        long long& start, Reply& failure) {
  // The last colon splits the space name from the address; with no colon the space is Program.
  // "SPACE:0x10" with offset 4 gives start 0x14. A negative offset can make start negative.
  const std::size_t colon = reference.rfind(':');
  const std::string name = colon == std::string::npos ? "Program" : reference.substr(0, colon);
  const auto a = parseHex(colon == std::string::npos ? reference : reference.substr(colon + 1));
  if (!a) {
    failure = Reply::Error("\"" + reference + "\" is no memory reference (0x1234 or SPACE:0x1234)");
    return std::nullopt;
  }
  MemorySpace m = ResolveMemorySpace(name, s->settings->setup.device, s->link.model());
  // A name the device and the link's model do not resolve is refused.
  if (m.kind == SpaceKind::None) {
    failure = Reply::Error("no memory space \"" + name + "\"");
    return std::nullopt;
  }
  start = static_cast<long long>(*a) + offset;
  return m;
}

// The registers of a register-group space as bytes, from start on up to
// the first address without a readable register.
std::optional<Bytes> DapServer::Impl::groupBytes(const MemorySpace& m, long long start, long long count,
                                                 Reply& failure) {
  // The whole group is read once. Bytes are then taken address by address, stopping at the first
  // address with no entry or with a value that is not a byte. The result can be shorter than
  // count.
  RegisterModel* dev = device();
  if (!dev) {
    failure = Reply::Error(kNoDevice);
    return std::nullopt;
  }
  RegisterAccess access(s->link, *dev, s->family(), NotifyThrough(s->prompts));
  {
    ActiveScope active(s->link);
    if (!access.ReadGroup(m.group)) {
      failure = Reply::Error("Register read error...");
      return std::nullopt;
    }
  }
  const RegisterGroup& g = dev->groups[static_cast<std::size_t>(m.group)];
  Bytes data;
  // A negative start ends the loop at once, giving no bytes, and the addresses never pass 0xFFFF.
  for (long long a = start; a < start + count && a >= 0 && a <= 0xFFFF; ++a) {
    const int e = EntryAt(g, static_cast<std::uint32_t>(a));
    const auto v = e < 0 ? std::nullopt : parseHex(g.entries[static_cast<std::size_t>(e)].value);
    if (!v || *v > 0xFF) break;
    data.push_back(static_cast<std::uint8_t>(*v));
  }
  return data;
}

Reply DapServer::Impl::readMemory(const json& req) {
  ReadMemoryArguments a;
  Reply failure;
  if (!readArgs(req, a, failure)) return failure;
  long long start;
  const auto m = memoryStart(a.memoryReference, a.offset, start, failure);
  if (!m) return failure;
  const long long count = a.count;
  if (count < 0 || count > 65536) return Reply::Error("readMemory: count must be 0 to 65536");
  Bytes data;
  long long unreadable = 0;
  if (m->isGroup()) {
    auto group = groupBytes(*m, start, count, failure);
    if (!group) return failure;
    data = std::move(*group);
    // Whatever groupBytes did not return is reported as unreadable.
    unreadable = count - static_cast<long long>(data.size());
  } else if (start < static_cast<long long>(m->first) || start > static_cast<long long>(m->last)) {
    // A start outside the space gives no data, and all of count is unreadable.
    unreadable = count;
  } else {
    // The read is clipped at the space's end. With last 0x0FFF, start 0x0FF0 and count 64, it
    // reads 16 bytes and reports 48 unreadable.
    const long long n = std::min<long long>(count, static_cast<long long>(m->last) - start + 1);
    ActiveScope active(s->link);
    for (long long done = 0; done < n;) {
      // The link is read at most 240 bytes at a time. A failed or short chunk fails the whole
      // request.
      const auto part = static_cast<std::size_t>(std::min<long long>(240, n - done));
      const Result<Bytes> b = s->link.ReadMemory(static_cast<std::uint32_t>(start + done), m->code, part);
      if (!b || b->size() != part) {
        // A device that left the bus is told as such, not as a bad read.
        if (b.status().code == LinkError::DeviceRemoved) return Reply::Error(kDeviceRemovedText);
        return Reply::Error("Memory read error...");
      }
      data.insert(data.end(), b->begin(), b->end());
      done += static_cast<long long>(part);
    }
    unreadable = count - n;
  }
  // A negative start is reported as address 0.
  json body = {{"address", hexRef(static_cast<std::uint32_t>(std::max<long long>(start, 0)))},
               {"data", base64(data)}};
  if (unreadable) body["unreadableBytes"] = unreadable;
  return body;
}

Reply DapServer::Impl::writeMemory(const json& req) {
  WriteMemoryArguments a;
  Reply failure;
  if (!readArgs(req, a, failure)) return failure;
  long long start;
  const auto m = memoryStart(a.memoryReference, a.offset, start, failure);
  if (!m) return failure;
  const auto data = unbase64(a.data);
  if (!data) return Reply::Error("writeMemory: data is not base64");
  // The bytes must fit between first and last before anything is written. Empty data at a start
  // inside the space writes nothing and reports 0 bytes.
  if (start < static_cast<long long>(m->first) ||
      start + static_cast<long long>(data->size()) - 1 > static_cast<long long>(m->last))
    return Reply::Error("writeMemory: the bytes do not fit in " + m->name);
  bool ok = true;
  if (m->isGroup()) {
    RegisterModel* dev = device();
    if (!dev) return Reply::Error(kNoDevice);
    RegisterAccess access(s->link, *dev, s->family(), NotifyThrough(s->prompts));
    ActiveScope active(s->link);
    const RegisterGroup& g = dev->groups[static_cast<std::size_t>(m->group)];
    // Each byte goes to the register entry at its own address, stopping at the first failed write.
    // An address with no entry answers with an error, and the bytes before it stay written.
    for (std::size_t i = 0; ok && i < data->size(); ++i) {
      const int e = EntryAt(g, static_cast<std::uint32_t>(start) + static_cast<std::uint32_t>(i));
      if (e < 0)
        return Reply::Error("writeMemory: no register at " +
                            hexRef(static_cast<std::uint32_t>(start) + static_cast<std::uint32_t>(i)) +
                            " in " + m->name);
      ok = access.WriteRegisterChecked(m->group, e, (*data)[i]);
    }
  } else {
    ActiveScope active(s->link);
    for (std::size_t done = 0; ok && done < data->size();) {
      const std::size_t n = std::min<std::size_t>(240, data->size() - done);
      const Bytes part(data->begin() + static_cast<long>(done),
                       data->begin() + static_cast<long>(done + n));
      const auto at = static_cast<std::uint32_t>(start) + static_cast<std::uint32_t>(done);
      // Program and Hidden spaces are written with their space code; every other space goes
      // through WriteExternal.
      ok = m->kind == SpaceKind::Program || m->kind == SpaceKind::Hidden
               ? s->link.WriteMemory(part, at, m->code).ok()
               : s->link.WriteExternal(part, at).ok();
      done += n;
    }
  }
  if (!ok) return Reply::Error("Memory write error...");
  flushMessages();
  // Only Program space writes set programMemoryEdited.
  if (m->kind == SpaceKind::Program) s->session.programMemoryEdited = true;
  return json{{"offset", 0}, {"bytesWritten", data->size()}};
}

// ---- disassembly: the rows of the disassembly view, one per address
Reply DapServer::Impl::disassemble(const json& req) {
  DisassembleArguments a;
  if (Reply bad; !readArgs(req, a, bad)) return bad;
  const auto base = parseHex(a.memoryReference);
  if (!base) return Reply::Error("disassemble: no address in the memory reference");
  const long long start = static_cast<long long>(*base) + a.offset;
  const long long count = a.instructionCount;
  if (count < 0 || count > 100000) return Reply::Error("disassemble: instructionCount must be 0 to 100000");
  DisasmViewModel& view = s->disasm;
  // The view's rows are filled once, over every line entry, on the first disassemble.
  if (view.rowCount() == 0)
    view.FillDisasmRows(0, static_cast<int>(s->info.lines().size()) - 1, true);
  // One row per address: the entry AddressToSource names (the one with code).
  std::vector<std::pair<std::uint32_t, int>> rows;
  // Only entries with bytes become rows, and a row that repeats the previous one's address is
  // skipped.
  for (int r = 0; r < view.rowCount(); ++r) {
    const int entry = view.entryOfRow(r);
    const LineEntry& e = s->info.lines()[static_cast<std::size_t>(entry)];
    if (e.byteCount == 0) continue;
    if (!rows.empty() && rows.back().first == e.address) continue;
    rows.push_back({e.address, r});
  }
  // Sorting the pairs orders them by address, then row. unique then keeps the lowest row for each
  // address.
  std::sort(rows.begin(), rows.end());
  rows.erase(
      std::unique(rows.begin(), rows.end(), [](auto& x, auto& y) { return x.first == y.first; }),
      rows.end());
  // The -1 makes lower_bound land on the first row whose address is at or above start.
  const auto first =
      std::lower_bound(rows.begin(), rows.end(),
                       std::make_pair(static_cast<std::uint32_t>(std::max(start, 0LL)), -1));
  // The index plus instructionOffset can fall below 0 or past the end; those positions become
  // placeholders.
  long long origin =
      static_cast<long long>(first - rows.begin()) + a.instructionOffset;
  // No addresses below 0: a window that reaches past them starts at 0.
  if (!rows.empty() && origin < 0 && static_cast<long long>(rows.front().first) + origin < 0)
    origin = -static_cast<long long>(rows.front().first);
  json list = json::array();
  for (long long k = 0; k < count; ++k) {
    const long long i = origin + k;
    if (i < 0 || i >= static_cast<long long>(rows.size())) {
      // Outside the program: a placeholder per missing address, as the count asks.
      long long addr = start + k;
      // Below the program, each placeholder is one address lower. Past the end, they follow the
      // last row's address plus its byte count, at least 1. A last row at 0x0200 with 2 bytes
      // gives 0x0202, then 0x0203. With no rows they count from start.
      if (!rows.empty() && i < 0) {
        addr = static_cast<long long>(rows.front().first) + i;
      } else if (!rows.empty()) {
        const LineEntry& last =
            s->info.lines()[static_cast<std::size_t>(view.entryOfRow(rows.back().second))];
        addr = static_cast<long long>(last.address) + std::max<int>(last.byteCount, 1) +
               (i - static_cast<long long>(rows.size()));
      }
      list.push_back({{"address", hexRef(static_cast<std::uint32_t>(addr))},
                      {"instruction", "??"},
                      {"presentationHint", "invalid"}});
      continue;
    }
    const DisasmRow row = view.row(rows[static_cast<std::size_t>(i)].second);
    json ins = {{"address", hexRef(rows[static_cast<std::size_t>(i)].first)},
                {"instructionBytes", row.code},
                {"instruction", row.instruction}};
    if (!row.label.empty()) ins["symbol"] = row.label;
    // Line and location are given only when ShownLine yields a line of 1 or more.
    if (auto place = s->info.AddressToSource(rows[static_cast<std::size_t>(i)].first)) {
      const int line = ShownLine(*place).line;
      if (line >= 1) {
        ins["line"] = line;
        ins["location"] = {{"name", std::filesystem::path(place->file).filename().string()},
                           {"path", diskPath(place->file)}};
      }
    }
    list.push_back(ins);
  }
  return json{{"instructions", list}};
}

}  // namespace tarvik
