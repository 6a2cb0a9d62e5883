// SPDX-License-Identifier: MIT
// Following the database: the server sends an event whenever another process
// commits, and the page fetches its data again. Every time the stream
// opens, the first time and after the server has been away (restarted, or
// the network gone), the page fetches too: what was stored meanwhile sent
// no event it could hear. The browser's EventSource reconnects by itself
// while the server is unreachable; a stream the browser gives up on (an
// answer that is no stream) is opened again here.

const REOPEN_MS = 2000;

export function follow(onChange, onState) {
  let source = null;
  const open = () => {
    source = new EventSource("/api/events");
    source.addEventListener("open", () => {
      onState(true);
      onChange("opened");
    });
    source.addEventListener("error", () => {
      onState(false);
      if (source.readyState === EventSource.CLOSED) setTimeout(open, REOPEN_MS);
    });
    source.addEventListener("change", () => onChange("change"));
  };
  // A page left holds its stream open in the browser's cache of pages
  // (or while the stream still connects); a few such streams use up the
  // browser's connections to this server, and the next page's requests
  // wait for one. Closed when the page is left, opened again on its return.
  window.addEventListener("pagehide", () => source.close());
  window.addEventListener("pageshow", (event) => {
    if (event.persisted) open();
  });
  open();
}

// `draw` run one at a time: asked again while it runs, it runs once more
// after, with `fit` if any of the askings wanted it. A failure is said in
// the page's note, and the page marked failed.
export function oneAtATime(draw, note) {
  let running = false;
  let again = null;
  const run = async ({ fit = false } = {}) => {
    if (running) {
      again = { fit: fit || Boolean(again && again.fit) };
      return;
    }
    running = true;
    try {
      await draw({ fit });
    } catch (error) {
      note(String(error.message || error));
      document.body.dataset.state = "failed";
    } finally {
      running = false;
      if (again) {
        const next = again;
        again = null;
        run(next);
      }
    }
  };
  return run;
}

export function agoText(seconds) {
  if (seconds < 90) return `${Math.max(0, Math.round(seconds))} s ago`;
  if (seconds < 5400) return `${Math.round(seconds / 60)} min ago`;
  if (seconds < 172800) return `${Math.round(seconds / 3600)} h ago`;
  return `${Math.round(seconds / 86400)} days ago`;
}
