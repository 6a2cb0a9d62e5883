# SPDX-License-Identifier: MIT
"""The station as one long-running service: its configuration
(``config.load_config``) and its log (``log.Log``)."""
