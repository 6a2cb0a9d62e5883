// SPDX-License-Identifier: MIT
#pragma once

#include "tolvek/GroupedDigits.h"

namespace Protocol::Tolvek::Detail {

// Digits where memory is cheap and a 128-bit product is at hand.
template <class CFormatT>
using TWideDigits = TGroupedDigits<CFormatT>;

}  // namespace Protocol::Tolvek::Detail
