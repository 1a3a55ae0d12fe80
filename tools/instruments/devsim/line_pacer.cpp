/*
 * Tracks one burst of bytes on a line: Carry extends or restarts the burst, and arrival times come
 * from the burst's start and byte count at its speed.
 */
#include "tools/instruments/devsim/line_pacer.h"

#include <algorithm>

namespace devsim {
namespace {

constexpr Nanos kNanosPerSecond = 1'000'000'000;

}  // namespace

Nanos ByteTime(std::uint32_t baud) {
  return kBitsPerByte * kNanosPerSecond / baud;
}

Nanos LinePacer::ArrivalOf(std::uint64_t byteCount) const {
  if (baud_ == 0) return burstStart_;
  // At 9600 baud, 3 bytes take 3*10*1e9/9600 = 3,125,000 ns, while 3 rounded byte times of
  // 1,041,666 would give 3,124,998.
  return burstStart_ + static_cast<Nanos>(byteCount * kBitsPerByte * kNanosPerSecond / baud_);
}

Nanos LinePacer::ArrivalBefore(std::uint64_t before) const {
  return ArrivalOf(burstBytes_ - std::min(before, burstBytes_));
}

Nanos LinePacer::Carry(Nanos now, std::uint64_t bytes, std::uint32_t baud) {
  if (now >= FreeAt() || baud != baud_) {
    burstStart_ = std::max(now, FreeAt());
    burstBytes_ = 0;
    baud_ = baud;
  }
  burstBytes_ += bytes;
  return FreeAt();
}

std::uint64_t LinePacer::BytesBy(Nanos now, Nanos horizon, std::uint32_t baud) const {
  const Nanos start = std::max(now, FreeAt());
  if (horizon <= start) return 0;
  return static_cast<std::uint64_t>((horizon - start) / ByteTime(baud));
}

}  // namespace devsim
