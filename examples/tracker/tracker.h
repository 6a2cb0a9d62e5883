// SPDX-License-Identifier: MIT
#pragma once

// The tracker's program: from reset until the board shuts down.
void RunTracker();
