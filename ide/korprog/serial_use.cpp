// The serial number of a part: --serial checked against the commands and the
// state file opened before anything is sent; the number's bytes; a number
// spoiled by a part that failed, or handed back by one nothing was sent to.
#include <filesystem>

#include "ide/korprog/commands.h"

namespace tarvik {

bool Korprog::prepareSerial() {
  if (o_.serial.empty()) return true;
  std::string why;
  serial_ = SerialSpec::Parse(o_.serial, &why);
  if (!serial_) {
    err_ << "korprog: " << why << "\n";
    return false;
  }
  for (const Command& c : commands_) {
    if (!c.spec->serial) continue;
    const std::uint32_t last = serial_->address + static_cast<std::uint32_t>(serial_->width) - 1;
    if (serial_->address < c.start || last > c.end) {
      err_ << "korprog: --serial: " << Hex4(serial_->address) << "-" << Hex4(last) << " lies outside "
           << Hex4(c.start) << "-" << Hex4(c.end) << "\n";
      return false;
    }
    // A number over the image's own code would break the part; an image that
    // reserves it with placeholder bytes says so with --serial-overwrite.
    const auto held = c.image.bytes.lower_bound(serial_->address);
    if (!o_.serialOverwrite && held != c.image.bytes.end() && held->first <= last) {
      err_ << "korprog: --serial: " << Hex4(serial_->address) << "-" << Hex4(last) << " holds bytes of " << c.file
           << " (at " << Hex4(held->first) << "): give --serial-overwrite if they are placeholders for the number\n";
      return false;
    }
  }
  std::string path = o_.serialState;
  if (path.empty()) {
    std::string name = project_.IsOpen() ? std::filesystem::path(o_.project).stem().string() : project_.device;
    path = DefaultSerialStatePath(name);
  }
  counter_ = std::make_unique<SerialCounter>(path, *serial_);
  // The state is read and checked once, before anything is sent.
  if (!counter_->Open(&why)) {
    err_ << "korprog: " << why << "\n";
    return false;
  }
  return true;
}

std::map<std::uint32_t, std::uint8_t> Korprog::serialCells(std::uint64_t number) const {
  std::map<std::uint32_t, std::uint8_t> cells;
  // The counter only hands out numbers that fit.
  const std::vector<std::uint8_t> bytes = serial_->Encode(number).value_or(std::vector<std::uint8_t>{});
  for (std::size_t i = 0; i < bytes.size(); ++i) cells[serial_->address + static_cast<std::uint32_t>(i)] = bytes[i];
  return cells;
}

void Korprog::spoil(std::uint64_t number, CommandReport& r) {
  partSpoiled_ = true;
  std::string why;
  if (!counter_->Spoil(number, &why)) err_ << "korprog: " << why << "\n";
  r.text += "; serial " + std::to_string(number) + " spoiled";
  r.fields["serial"] = number;
  r.fields["spoiled"] = true;
}

void Korprog::handBack(std::uint64_t number, CommandReport& r) {
  std::string why;
  if (!counter_->GiveBack(number, &why)) err_ << "korprog: " << why << "\n";
  r.text += "; serial " + std::to_string(number) + " handed back";
  r.fields["serial"] = number;
  r.fields["handedBack"] = true;
}

}  // namespace tarvik
