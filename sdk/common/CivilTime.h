#pragma once

#include <cstdint>

#include "sdk/common/RecorderProtocol.h"

namespace kestrel::recorder {

// Seconds since 1970-01-01 of a broken-down time read as if it were UTC. The recorders keep
// local time without a zone, so spans and clock offsets are plain differences of these values.
int64_t ToEpochSeconds(const CivilTime& t);
CivilTime FromEpochSeconds(int64_t seconds);

// Whether every field is in its calendar range (year 1970..9999, a real day of the month).
bool IsValid(const CivilTime& t);

// The machine's local time now, broken down.
CivilTime LocalNow();

}  // namespace kestrel::recorder
