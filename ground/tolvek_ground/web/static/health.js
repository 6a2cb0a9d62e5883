// SPDX-License-Identifier: MIT
// The service's state in the header, small: "station ok", or the parts in
// trouble ("pskreporter waiting"), each part's state and why in its title.
// Shown only where the page is the service's (/api/config says so); the
// page served alone has no such thing.

const EVERY_MS = 10000;

function partText(part) {
  const why = part.reason ? `: ${part.reason}` : "";
  const heard = part.last_spot ? `, last spot ${new Date(part.last_spot * 1000).toISOString().slice(0, 19)}Z` : "";
  return `${part.name}: ${part.state}${why}${heard}`;
}

async function look(node) {
  let response;
  try {
    response = await fetch("/api/health");
  } catch (error) {
    node.textContent = "station unreachable";
    node.classList.add("off");
    node.hidden = false;
    return;
  }
  if (!response.ok) {
    node.textContent = `station: ${response.status}`;
    node.classList.add("off");
    node.hidden = false;
    return;
  }
  const health = await response.json();
  const troubled = health.parts.filter((part) => part.state === "waiting" || part.state === "failed");
  node.textContent = troubled.length
    ? `station: ${troubled.map((part) => `${part.name} ${part.state}`).join(", ")}` : "station ok";
  node.title = health.parts.map(partText).join("\n");
  node.classList.toggle("off", troubled.length > 0);
  node.dataset.status = health.status;
  node.hidden = false;
}

export function showHealth(header) {
  const node = document.createElement("span");
  node.className = "live health";
  node.id = "health";
  node.hidden = true;
  header.append(node);
  look(node).catch(() => {});
  setInterval(() => look(node).catch(() => {}), EVERY_MS);
}
