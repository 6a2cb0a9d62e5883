// SPDX-License-Identifier: MIT
// The map: the bundled world outline (and a tile layer when the server was
// given one), the flight's track, a marker per record with a position, the
// latest one marked, a popup naming everything the record holds, and the
// places of the receivers that heard the selected record.
/* global L */

import { element, heading, positions, reasonText, receiverText, timeText, withUnit } from "./values.js";

function escapeHtml(text) {
  const box = document.createElement("span");
  box.textContent = text;
  return box.innerHTML;
}

export function popupContent(flight, record) {
  const box = element("div", "popup");
  box.append(element("h3", null, timeText(record)));
  const list = element("dl");
  const add = (term, value) => { list.append(element("dt", null, term), element("dd", null, value)); };
  add("status", record.status + (record.ambiguous ? ", ambiguous" : "") + (record.verified ? ", verified" : ""));
  for (const field of flight.schema.fields) {
    if (field.name in record.fields) add(heading(field), withUnit(field, record.fields[field.name]));
  }
  const reason = reasonText(record);
  if (reason) add("reason", reason);
  add("receivers", record.receivers.map(receiverText).join(", ") || "none");
  box.append(list);
  return box;
}

export class FlightMap {
  constructor(node, config, onSelect) {
    this.onSelect = onSelect;
    this.map = L.map(node, { zoomSnap: 0.25, worldCopyJump: false, attributionControl: true });
    this.map.attributionControl.setPrefix(false);
    this.map.setView([20, 0], 2);
    if (config.tiles) {
      const attribution = config.tiles_attribution ? escapeHtml(config.tiles_attribution) : "";
      L.tileLayer(config.tiles, { attribution, maxZoom: 18 }).addTo(this.map);
    }
    this.tiles = Boolean(config.tiles);
    this.layer = L.layerGroup().addTo(this.map);
    this.heard = L.layerGroup().addTo(this.map);
    this.markers = new Map();
    this.points = new Map();
  }

  async loadOutline() {
    const response = await fetch("/static/world-110m.geojson");
    if (!response.ok) throw new Error(`the world outline: ${response.status}`);
    const outline = await response.json();
    const style = this.tiles
      ? { color: "#868e96", weight: 0.6, fill: false }
      : { color: "#adb5bd", weight: 0.6, fillColor: "#f4f1ea", fillOpacity: 1 };
    // Three turns of the world, so a track unwrapped past 180° still has land beneath it.
    for (const turn of [-360, 0, 360]) {
      L.geoJSON(outline, {
        style, interactive: false,
        coordsToLatLng: (c) => L.latLng(c[1], c[0] + turn),
      }).addTo(this.map);
    }
    this.map.attributionControl.addAttribution("outline: Natural Earth");
  }

  draw(flight, { fit }) {
    this.layer.clearLayers();
    this.heard.clearLayers();
    this.markers.clear();
    this.points.clear();
    this.flight = flight;
    const points = positions(flight);
    if (points.length > 1) {
      L.polyline(points.map((p) => [p.lat, p.lon]), { className: "track", weight: 2, interactive: false })
        .addTo(this.layer);
    }
    const latest = points.length ? points[points.length - 1].index : -1;
    for (const point of points) {
      const isLatest = point.index === latest;
      const marker = L.circleMarker([point.lat, point.lon], {
        radius: isLatest ? 7 : 4, weight: isLatest ? 2.5 : 1, fillOpacity: 1,
        className: `marker ${point.record.status}${isLatest ? " latest" : ""}`,
      });
      marker.bindPopup(() => popupContent(flight, point.record), { maxWidth: 360 });
      marker.on("click", () => this.onSelect(point.index, "map"));
      marker.addTo(this.layer);
      this.markers.set(point.index, marker);
      this.points.set(point.index, point);
    }
    if (fit && points.length) {
      this.map.fitBounds(L.latLngBounds(points.map((p) => [p.lat, p.lon])).pad(0.15), { maxZoom: 8, animate: false });
    }
  }

  select(index, from) {
    if (this.selected !== undefined && this.markers.has(this.selected)) {
      const previous = this.markers.get(this.selected).getElement();
      if (previous) previous.classList.remove("selected");
    }
    this.selected = index;
    this.drawReceivers(this.points.get(index));
    const marker = this.markers.get(index);
    if (!marker) {
      this.map.closePopup();
      return;
    }
    const path = marker.getElement();
    if (path) path.classList.add("selected");
    marker.bringToFront();
    if (from === "table") {
      if (!this.map.getBounds().contains(marker.getLatLng())) this.map.panTo(marker.getLatLng(), { animate: false });
      marker.openPopup();
    }
  }

  // The receivers of a record whose locators are known, each joined to the
  // record's place, on the copy of the world nearest to it.
  drawReceivers(point) {
    this.heard.clearLayers();
    const places = (this.flight && this.flight.places) || {};
    if (!point) return;
    for (const name of point.record.receivers) {
      if (!Object.prototype.hasOwnProperty.call(places, name)) continue;
      const [lat, lon] = places[name];
      const near = lon + 360 * Math.round((point.lon - lon) / 360);
      L.polyline([[point.lat, point.lon], [lat, near]], { className: "heard", weight: 1, interactive: false })
        .addTo(this.heard);
      const marker = L.circleMarker([lat, near], { radius: 4, weight: 1.5, fillOpacity: 1, className: "receiver" });
      // An element, not text Leaflet would take as markup: names come from the air.
      marker.bindTooltip(element("span", null, receiverText(name)));
      marker.addTo(this.heard);
      const path = marker.getElement();
      if (path) path.dataset.receiver = name;
    }
  }
}
