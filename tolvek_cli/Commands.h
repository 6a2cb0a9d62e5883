// SPDX-License-Identifier: MIT
#pragma once

// The subcommands. Each builds its whole report before anything is printed,
// so that bad input leaves standard output empty.

#include <stdexcept>

#include "Options.h"
#include "Report.h"

namespace TolvekCli {

// Bad input: reported on standard error, exit status 2. The message quotes
// outside text escaped and bounded, so it holds no control character.
class CInputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

TReport RunEncode(const TEncodeOptions& oOptions);
TReport RunDecode(const TDecodeOptions& oOptions);
TReport RunCheck(const TCheckOptions& oOptions);
TReport RunWspr(const TWsprOptions& oOptions);
TReport RunFormats(const TFormatsOptions& oOptions);

}  // namespace TolvekCli
