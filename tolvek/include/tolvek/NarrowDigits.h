// SPDX-License-Identifier: MIT
#pragma once

#include "tolvek/GroupedDigits.h"

namespace Protocol::Tolvek::Detail {

// Digits for small cores: no division, 32 x 32 -> 32-bit multiplies only.
template <class CFormatT>
using TNarrowDigits = TGroupedDigits<CFormatT>;

}  // namespace Protocol::Tolvek::Detail
