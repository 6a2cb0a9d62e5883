// SPDX-License-Identifier: MIT
//
// The spot scan's verdicts against the ground station's own readers, line by
// line: wherever the scan decides a line (a spot the quick filter refuses, a
// spot it lets through with its fields and WSPR frame, a skipped line with
// its reason, a line beyond the cap), the reader, run here in an embedded
// Python interpreter (spotscan_oracle.py), must decide it the same way. A
// line the scan hands back is the reader's alone. Stricter, never looser.
//
// Input: byte 0 picks the kind (bits 0-1) and the quick filter (bits 2-3,
// 0 for none); the rest is lines, cut at LF, each without one CR before it,
// as the scan cuts them.

#include "spotscan.h"

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// CPython keeps what it allocates for the life of the process.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

PyObject* pVerdict = nullptr;

[[noreturn]] void Fail(const char* pcWhat, int iKind, int iKeep, const std::string& roLine) {
    std::fprintf(stderr, "spotscan_fuzz: %s (kind %d, keep %d) on the line:\n", pcWhat, iKind, iKeep);
    for (const char c : roLine) {
        std::fprintf(stderr, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
    }
    std::fprintf(stderr, "\n");
    PyErr_Print();
    std::abort();
}

long Long(PyObject* pTuple, Py_ssize_t i) { return PyLong_AsLong(PyTuple_GetItem(pTuple, i)); }

// Whether an item of the reader's tuple holds the bytes of a field of the line.
bool SameText(PyObject* pTuple, Py_ssize_t i, const std::string& roLine, std::uint32_t u32Offset,
              std::uint32_t u32Length) {
    PyObject* pBytes = PyTuple_GetItem(pTuple, i);
    return PyBytes_Check(pBytes) && PyBytes_Size(pBytes) == static_cast<Py_ssize_t>(u32Length) &&
           std::memcmp(PyBytes_AsString(pBytes), roLine.data() + u32Offset, u32Length) == 0;
}

void Check(int iKind, int iKeep, const std::string& roLine) {
    SpotScanFields oFields{};
    int iReason = 0;
    const int iVerdict = SpotScanLine(iKind, iKeep, roLine.data(), roLine.size(), &oFields, &iReason);
    if (iVerdict == SPOTSCAN_VERDICT_HANDBACK) {
        return;
    }
    if (iVerdict < 0) {
        Fail("the scan refused its arguments", iKind, iKeep, roLine);
    }
    if (iVerdict == SPOTSCAN_VERDICT_TOO_LONG) {
        // The reader's cap counts characters: at least one for every 4 bytes.
        if (roLine.size() <= 4 * SPOTSCAN_MAX_LINE) {
            for (const char c : roLine) {
                if (static_cast<unsigned char>(c) >= 0x80u) {
                    Fail("too long by bytes that may be fewer characters", iKind, iKeep, roLine);
                }
            }
        }
        return;
    }
    PyObject* pResult = PyObject_CallFunction(pVerdict, "iiy#", iKind, iKeep, roLine.data(),
                                              static_cast<Py_ssize_t>(roLine.size()));
    if (pResult == nullptr || !PyTuple_Check(pResult)) {
        Fail("the reader raised", iKind, iKeep, roLine);
    }
    const long iReader = Long(pResult, 0);
    bool bSame = iReader == iVerdict;
    if (bSame && iVerdict == SPOTSCAN_VERDICT_SKIP) {
        bSame = Long(pResult, 1) == iReason;  // the reader's reason by the codes both share
    }
    if (bSame && iVerdict == SPOTSCAN_VERDICT_SPOT) {
        char acFrame[14] = {};
        const int iFrame = SpotScanWsprFrame(roLine.data(), roLine.size(), &oFields, acFrame);
        PyObject* pFrame = PyTuple_GetItem(pResult, 9);
        const char* pcFrame = pFrame == Py_None ? nullptr : PyUnicode_AsUTF8(pFrame);
        bSame = Long(pResult, 1) == oFields.time && Long(pResult, 2) == oFields.snr &&
                PyFloat_AsDouble(PyTuple_GetItem(pResult, 3)) == oFields.frequency_hz &&
                Long(pResult, 4) == oFields.power_dbm &&
                SameText(pResult, 5, roLine, oFields.reporter, oFields.reporter_length) &&
                SameText(pResult, 6, roLine, oFields.reporter_grid, oFields.reporter_grid_length) &&
                SameText(pResult, 7, roLine, oFields.callsign, oFields.callsign_length) &&
                SameText(pResult, 8, roLine, oFields.locator, oFields.locator_length) &&
                (iFrame != 0) == (pcFrame != nullptr) && (iFrame == 0 || std::strcmp(acFrame, pcFrame) == 0);
    }
    Py_DECREF(pResult);
    if (!bSame) {
        Fail("the scan decided the line otherwise than the reader", iKind, iKeep, roLine);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The packages as the build lays them out, and this oracle beside the target's source.
    setenv("PYTHONPATH", SPOTSCAN_FUZZ_PYTHONPATH, 0);
    setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
    Py_Initialize();
    PyObject* pModule = PyImport_ImportModule("spotscan_oracle");
    pVerdict = pModule == nullptr ? nullptr : PyObject_GetAttrString(pModule, "verdict");
    if (pVerdict == nullptr) {
        PyErr_Print();
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pu8Data, std::size_t uSize) {
    if (uSize == 0) {
        return 0;
    }
    const int iKind = 1 + (pu8Data[0] & 3);
    const int iKeep = (pu8Data[0] >> 2) & 3;
    std::size_t uStart = 1;
    for (std::size_t i = 1; i <= uSize; ++i) {
        if (i == uSize || pu8Data[i] == '\n') {
            std::string oLine(reinterpret_cast<const char*>(pu8Data) + uStart, i - uStart);
            if (!oLine.empty() && oLine.back() == '\r') {
                oLine.pop_back();
            }
            Check(iKind, iKeep, oLine);
            uStart = i + 1;
        }
    }
    return 0;
}
