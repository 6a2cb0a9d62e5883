// SPDX-License-Identifier: MIT
#pragma once

// A subcommand's report, held back until the command has read all its input.
// Up to SpoolMemory bytes stay in memory; a longer report (a check of very
// many lines) goes on to a temporary file, so that memory stays bounded.

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "Output.h"

namespace TolvekCli {

class CReportText {
public:
    static constexpr std::size_t SpoolMemory = std::size_t{1} << 20;

    void Append(std::string_view oText) {
        oBuffer.append(oText);
        if (oBuffer.size() >= SpoolMemory) {
            Spill();
        }
    }

    // The whole report to the descriptor; throws CWriteError.
    void WriteTo(int iFd, const std::string& oWhat) {
        if (pSpool) {
            Spill();
            std::rewind(pSpool.get());
            std::string oChunk(std::size_t{1} << 16, '\0');
            std::size_t uRead = 0;
            while ((uRead = std::fread(oChunk.data(), 1, oChunk.size(), pSpool.get())) > 0) {
                if (const int iErrno = WriteAll(iFd, std::string_view(oChunk.data(), uRead))) {
                    throw CWriteError(oWhat, iErrno);
                }
            }
            if (std::ferror(pSpool.get())) {
                throw CWriteError("the report's temporary file", EIO);
            }
        }
        if (const int iErrno = WriteAll(iFd, oBuffer)) {
            throw CWriteError(oWhat, iErrno);
        }
    }

private:
    struct TCloseFile {
        void operator()(std::FILE* pFile) const { std::fclose(pFile); }
    };

    void Spill() {
        if (!pSpool) {
            errno = 0;
            pSpool.reset(std::tmpfile());
            if (!pSpool) {
                throw CWriteError("a temporary file for the report", errno != 0 ? errno : EIO);
            }
        }
        if (std::fwrite(oBuffer.data(), 1, oBuffer.size(), pSpool.get()) != oBuffer.size() ||
            std::fflush(pSpool.get()) != 0) {
            throw CWriteError("the report's temporary file", errno != 0 ? errno : EIO);
        }
        oBuffer.clear();
    }

    std::string oBuffer;
    std::unique_ptr<std::FILE, TCloseFile> pSpool;
};

struct TReport {
    CReportText oText;
    std::string oSummary;  // for standard error after the report, if any
    int iStatus = 0;
};

}  // namespace TolvekCli
