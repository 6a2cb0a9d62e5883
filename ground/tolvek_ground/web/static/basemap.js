// SPDX-License-Identifier: MIT
// The map beneath a flight or the flights: the bundled world outline (and
// a tile layer when the server was given one), in panes that keep the
// outline beneath everything drawn on it, however late it arrives.
/* global L */

// Panes, bottom to top: the outline; the track; the prediction; the records; the receivers.
const PANES = { outline: 250, track: 400, prediction: 410, records: 420, receivers: 430 };

function escapeHtml(text) {
  const box = document.createElement("span");
  box.textContent = text;
  return box.innerHTML;
}

export function baseMap(node, config) {
  const map = L.map(node, { zoomSnap: 0.25, worldCopyJump: false, attributionControl: true, tap: false });
  map.attributionControl.setPrefix(false);
  map.setView([20, 0], 2);
  for (const [name, z] of Object.entries(PANES)) map.createPane(name).style.zIndex = String(z);
  map.getPane("outline").style.pointerEvents = "none";
  if (config.tiles) {
    const attribution = config.tiles_attribution ? escapeHtml(config.tiles_attribution) : "";
    L.tileLayer(config.tiles, { attribution, maxZoom: 18 }).addTo(map);
  }
  loadOutline(map, Boolean(config.tiles));
  return map;
}

// The outline, asked for again until it comes: a map without land says little.
async function loadOutline(map, tiles) {
  for (let wait = 1000; ; wait = Math.min(wait * 2, 30000)) {
    try {
      const response = await fetch("/static/world-110m.geojson");
      if (!response.ok) throw new Error(`the world outline: ${response.status}`);
      drawOutline(map, await response.json(), tiles);
      return;
    } catch (error) {
      await new Promise((resolve) => { setTimeout(resolve, wait); });
    }
  }
}

function drawOutline(map, outline, tiles) {
  const style = tiles
    ? { color: "#868e96", weight: 0.6, fill: false }
    : { color: "#adb5bd", weight: 0.6, fillColor: "#f4f1ea", fillOpacity: 1 };
  // Three turns of the world, so a track unwrapped past 180° still has land beneath it.
  for (const turn of [-360, 0, 360]) {
    L.geoJSON(outline, {
      style, interactive: false, pane: "outline", className: "outline",
      coordsToLatLng: (c) => L.latLng(c[1], c[0] + turn),
    }).addTo(map);
  }
  map.attributionControl.addAttribution("outline: Natural Earth");
  map.getContainer().dataset.outline = "drawn";
}
