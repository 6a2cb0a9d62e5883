// SPDX-License-Identifier: MIT
#pragma once

// Writing that notices when its bytes are lost (a full disk, a closed
// descriptor, a reader gone).

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include <unistd.h>

namespace TolvekCli {

// Output could not be written: a message on standard error and exit status 2,
// except for a reader that has gone (EPIPE), which ends the program quietly.
class CWriteError : public std::runtime_error {
public:
    CWriteError(const std::string& oWhat, int iErrno)
        : std::runtime_error("could not write " + oWhat + ": " + std::strerror(iErrno)), iErrno(iErrno) {}
    int iErrno;
};

// All of oData to the descriptor, or the errno of the write that failed.
inline int WriteAll(int iFd, std::string_view oData) {
    while (!oData.empty()) {
        const ssize_t iWritten = ::write(iFd, oData.data(), oData.size());
        if (iWritten < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        oData.remove_prefix(static_cast<std::size_t>(iWritten));
    }
    return 0;
}

}  // namespace TolvekCli
