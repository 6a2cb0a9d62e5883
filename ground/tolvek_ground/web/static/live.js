// SPDX-License-Identifier: MIT
// Following the database: the server sends an event whenever another process
// commits, and the page fetches its flight again. The browser's EventSource
// reconnects by itself when the server comes back.

export function follow(onChange, onState) {
  const source = new EventSource("/api/events");
  source.addEventListener("open", () => onState(true));
  source.addEventListener("error", () => onState(false));
  source.addEventListener("change", () => onChange());
  return source;
}

export function agoText(seconds) {
  if (seconds < 90) return `${Math.max(0, Math.round(seconds))} s ago`;
  if (seconds < 5400) return `${Math.round(seconds / 60)} min ago`;
  if (seconds < 172800) return `${Math.round(seconds / 3600)} h ago`;
  return `${Math.round(seconds / 86400)} days ago`;
}
