# SPDX-License-Identifier: MIT
"""A rehearsal flight: a simulated balloon flies the tracker's program, its
frames become radio audio through WSJT-X's own simulators, the modes' own
decoders hear them at a few simulated receivers, and the ground station puts
the records together from the decoders' log files."""
