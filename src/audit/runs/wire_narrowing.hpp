// How the read commands bring stored integers and reals to their wire widths without
// failing: scores keep their low 8 bits, counts and statuses are clamped, negative sizes
// read as 0, the internal authority is rounded half away from zero and clamped to 0..100.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace palvin::audit {

inline std::uint8_t score_u8(std::int64_t stored) { return static_cast<std::uint8_t>(stored & 0xFF); }

inline std::uint32_t clamp_u32(std::int64_t v) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint32_t>::max()));
}

inline std::uint16_t clamp_u16(std::int64_t v) {
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint16_t>::max()));
}

inline std::uint64_t non_negative_u64(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

inline std::uint8_t authority_u8(double stored) {
  if (std::isnan(stored)) return 0;
  double r = std::round(stored);  // halves away from zero
  return static_cast<std::uint8_t>(std::clamp(r, 0.0, 100.0));
}

inline std::int32_t clamp_i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

}  // namespace palvin::audit
