#pragma once

// The subcommands. Each builds its whole report before anything is printed,
// so that bad input leaves standard output empty.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace TolvekCli {

// Bad input: reported on standard error, exit status 2.
class CInputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TReport {
    std::string oText;
    int iStatus = 0;
};

TReport RunEncode(const std::string& oFormat, std::optional<std::uint64_t> oBits, const std::string& oHex,
                  bool bJson);
TReport RunDecode(const std::string& oFormat, std::optional<std::uint64_t> oBits, bool bStrict,
                  const std::vector<std::string>& oFrames, bool bJson);
TReport RunCheck(const std::string& oFormat, const std::vector<std::string>& oFrames, bool bJson);
TReport RunWsprFields(const std::vector<std::string>& oFrames, bool bJson);
TReport RunWsprFrom(const std::vector<std::string>& oFields, bool bJson);
TReport RunFormats(bool bJson);

}  // namespace TolvekCli
