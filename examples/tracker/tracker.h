// SPDX-License-Identifier: MIT
#pragma once

// The tracker's program: from reset until the board shuts down, or until
// 32-bit time ends before another record could be sent.
void RunTracker();
