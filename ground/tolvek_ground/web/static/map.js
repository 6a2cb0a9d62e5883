// SPDX-License-Identifier: MIT
// The map of a flight: over the base map, the flight's track in its
// colour, a marker per record with a position, the latest one marked, a
// popup naming what the record holds, and the receivers of the selected record, each joined to it and labelled
// with its distance. The map follows the newest position until the user
// moves it, with a button back to it. A live change redraws only the
// markers of the records that changed.
/* global L */

import { baseMap } from "./basemap.js";
import { distanceKm } from "./geo.js";
import { drawPrediction } from "./prediction.js";
import { auditText, element, heading, reasonText, receiverText, timeText, withUnit } from "./values.js";

// A tap this near a marker (in pixels) is a tap on it: a finger is wider than a marker.
const TAP_PIXELS = 22;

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
  const audit = auditText(record);
  if (audit) add("audit", audit);
  add("receivers", record.receivers.map(receiverText).join(", ") || "none");
  box.append(list);
  return box;
}

export function distanceText(km) {
  return km < 10 ? `${km.toFixed(1)} km` : `${Math.round(km).toLocaleString("en-GB")} km`;
}

export class FlightMap {
  constructor(node, config, onSelect) {
    this.onSelect = onSelect;
    this.map = baseMap(node, config);
    this.track = L.polyline([], { pane: "track", className: "track", weight: 2.5, interactive: false }).addTo(this.map);
    // The float prediction: its fan dashed on from the position it starts
    // at, over the track and under the records.
    this.prediction = L.layerGroup([], { pane: "prediction" }).addTo(this.map);
    this.records = L.layerGroup([], { pane: "records" }).addTo(this.map);
    this.heard = L.layerGroup([], { pane: "receivers" }).addTo(this.map);
    // Kept clear of the buttons along the map's top.
    this.popup = L.popup({ autoPanPaddingTopLeft: [8, 64], autoPanPaddingBottomRight: [8, 8], keepInView: true,
                           closeButton: true });
    this.markers = new Map();              // record key -> { marker, point }
    this.following = true;
    this.map.on("dragstart", () => this.setFollowing(false));
    this.map.on("click", (event) => this.tapped(event));
    this.addFollowButton();
  }

  addFollowButton() {
    const map = this;
    const Control = L.Control.extend({
      onAdd() {
        const button = element("button", "follow", "back to latest");
        button.type = "button";
        button.title = "follow the newest position";
        L.DomEvent.disableClickPropagation(button);
        button.addEventListener("click", () => {
          map.setFollowing(true);
          map.showLatest(true);
        });
        return button;
      },
    });
    this.followControl = new Control({ position: "topright" }).addTo(this.map);
    this.followButton = this.followControl.getContainer();
    this.followButton.hidden = true;
  }

  setFollowing(on) {
    this.following = on;
    this.followButton.hidden = on || !this.latest;
  }

  popupOptions() {
    // Within the map however narrow it is: a phone's map is 390 px wide.
    const size = this.map.getSize();
    this.popup.options.maxWidth = Math.max(160, Math.min(360, size.x - 70));
    this.popup.options.minWidth = Math.min(200, size.x - 70);
    this.popup.options.maxHeight = Math.max(120, Math.round(size.y * 0.55));
  }

  marker(point, latest) {
    const marker = L.circleMarker([point.lat, point.lon], {
      pane: "records", radius: (latest ? 8 : 4.5) * this.scale, weight: latest ? 3 : 1, fillOpacity: 1, bubblingMouseEvents: false,
      className: `marker ${point.record.status}${latest ? " latest" : ""}`,
    });
    marker.on("click", () => this.onSelect(point.record.key, "map"));
    return marker;
  }

  inSpan(point) {
    return !this.span || (point.record.start >= this.span[0] && point.record.start <= this.span[1]);
  }

  // Every marker anew with `full`, else only those of the records changed
  // or gone, and the latest one's if another is latest now; the track is
  // one line, given its points again. Gives the number of markers made.
  draw(flight, points, { full, changed, gone, fit }) {
    this.flight = flight;
    this.points = points;
    const latestKey = points.length ? points[points.length - 1].record.key : null;
    const byKey = new Map(points.map((point) => [point.record.key, point]));
    let made = 0;
    // Larger on a phone; a tap beside one finds it too (tapped()).
    this.scale = window.matchMedia("(max-width: 700px)").matches ? 1.4 : 1;
    const remake = (key) => {
      const old = this.markers.get(key);
      if (old) {
        this.records.removeLayer(old.marker);
        this.markers.delete(key);
      }
      const point = byKey.get(key);
      if (!point) return;
      const marker = this.marker(point, key === latestKey);
      this.markers.set(key, { marker, point });
      if (this.inSpan(point)) marker.addTo(this.records);
      made += 1;
    };
    if (full) {
      this.records.clearLayers();
      this.markers.clear();
      for (const point of points) remake(point.record.key);
    } else {
      const keys = new Set([...gone, ...changed.map((record) => record.key)]);
      if (this.latestKey !== latestKey) {
        keys.add(this.latestKey);
        keys.add(latestKey);
      }
      keys.delete(null);
      keys.delete(undefined);
      for (const key of keys) remake(key);
      // Records not changed keep their markers, given their place in the new reading.
      for (const [key, entry] of this.markers) entry.point = byKey.get(key) || entry.point;
    }
    const latestMoved = this.latestKey !== latestKey;
    this.latestKey = latestKey;
    this.latest = latestKey ? byKey.get(latestKey) : null;
    this.drawTrack();
    if (this.predicted && (full || latestMoved)) this.drawPredicted();
    if (this.selected && this.markers.has(this.selected)) this.markSelected();
    if (fit && points.length) {
      this.map.fitBounds(L.latLngBounds(points.map((p) => [p.lat, p.lon])).pad(0.15), { maxZoom: 8, animate: false });
      this.setFollowing(true);
    } else if (this.following) {
      this.showLatest(false);
    }
    this.followButton.hidden = this.following || !this.latest;
    this.sayWhyEmpty(flight, points);
    return made;
  }

  // A map without a track says why, on the map.
  sayWhyEmpty(flight, points) {
    let why = "";
    if (!points.length) {
      why = flight.schema.fields.some((field) => field.role === "latitude")
        ? "no record in this span holds a position"
        : "no position to draw: this flight's schema gives no field the latitude and longitude roles";
    }
    if (!this.emptyNote) {
      const Note = L.Control.extend({ onAdd: () => element("div", "map-note") });
      this.emptyNote = new Note({ position: "bottomleft" }).addTo(this.map);
    }
    const node = this.emptyNote.getContainer();
    node.textContent = why;
    node.hidden = !why;
  }

  drawTrack() {
    this.track.setLatLngs(this.points.filter((point) => this.inSpan(point)).map((p) => [p.lat, p.lon]));
  }

  // The newest position brought into view: always when asked, else when it
  // is near the edge or out of view.
  showLatest(always) {
    if (!this.latest) return;
    const place = L.latLng(this.latest.lat, this.latest.lon);
    if (always || !this.map.getBounds().pad(-0.1).contains(place)) {
      this.map.panTo(place, { animate: false });
    }
  }

  setSpan(span) {
    this.span = span;
    for (const { marker, point } of this.markers.values()) {
      const shown = this.records.hasLayer(marker);
      if (this.inSpan(point) && !shown) marker.addTo(this.records);
      else if (!this.inSpan(point) && shown) this.records.removeLayer(marker);
    }
    this.drawTrack();
    const inside = this.points.filter((point) => this.inSpan(point));
    if (span && inside.length) {
      this.map.fitBounds(L.latLngBounds(inside.map((p) => [p.lat, p.lon])).pad(0.15), { maxZoom: 9, animate: false });
      this.setFollowing(false);
    }
  }

  // The flight's latest prediction (as /api/prediction gives it; null: none),
  // on the copy of the world of the newest position drawn.
  showPrediction(prediction) {
    this.predicted = prediction;
    this.drawPredicted();
  }

  drawPredicted() {
    this.prediction.eachLayer((layer) => layer.unbindTooltip());
    this.prediction.clearLayers();
    if (this.predictionNote) this.predictionNote.getContainer().hidden = true;
    if (!this.predicted) return;
    const near = this.latest ? this.latest.lon : null;
    const note = drawPrediction(this.prediction, this.predicted, near, this.latest);
    if (!this.predictionNote) {
      const Note = L.Control.extend({ onAdd: () => element("div", "prediction-note") });
      this.predictionNote = new Note({ position: "bottomright" }).addTo(this.map);
    }
    const node = this.predictionNote.getContainer();
    node.replaceChildren(...note);
    node.hidden = false;
  }

  // A tap beside the markers takes the nearest within a finger's width.
  tapped(event) {
    let best = null;
    let bestPixels = TAP_PIXELS;
    for (const [key, { marker }] of this.markers) {
      if (!this.records.hasLayer(marker)) continue;
      const pixels = this.map.latLngToContainerPoint(marker.getLatLng()).distanceTo(event.containerPoint);
      if (pixels <= bestPixels) {
        best = key;
        bestPixels = pixels;
      }
    }
    if (best !== null) this.onSelect(best, "map");
  }

  markSelected() {
    for (const element_ of document.querySelectorAll("path.marker.selected")) element_.classList.remove("selected");
    const entry = this.markers.get(this.selected);
    const path = entry && entry.marker.getElement();
    if (path) path.classList.add("selected");
    if (entry) entry.marker.bringToFront();
  }

  // `from` is where the choice was made: "map", "table", or "live" when the
  // page is drawn again with a record still chosen.
  select(key, from) {
    this.selected = key;
    this.markSelected();
    const entry = this.markers.get(key);
    if (!entry) {
      this.heard.eachLayer((layer) => layer.unbindTooltip());
      this.heard.clearLayers();
      this.receiversOf = null;
      this.map.closePopup();
      return;
    }
    // A record unchanged keeps its receivers as drawn: their labels would fade and come back.
    const drawn = `${key}|${entry.point.record.version}`;
    const places = from === "live" && this.receiversOf === drawn ? null : this.drawReceivers(entry.point);
    this.receiversOf = drawn;
    if (from === "live") {
      if (this.map.hasLayer(this.popup)) this.popup.setContent(popupContent(this.flight, entry.point.record));
      return;
    }
    this.setFollowing(false);
    if (places.length > 1) {
      this.map.fitBounds(L.latLngBounds(places).pad(0.12), { maxZoom: 8, animate: false });
    } else if (!this.map.getBounds().pad(-0.1).contains(entry.marker.getLatLng())) {
      // No receiver with a place: the record brought into view at the zoom as it is.
      this.map.panTo(entry.marker.getLatLng(), { animate: false });
    }
    this.popupOptions();
    this.popup.setLatLng(entry.marker.getLatLng()).setContent(popupContent(this.flight, entry.point.record));
    this.popup.openOn(this.map);
  }

  // The receivers of a record whose locators are known, each joined to the
  // record's place, on the copy of the world nearest to it, named, and the
  // line labelled with its length. Gives the places, the record's first.
  drawReceivers(point) {
    // A permanent tooltip would outlive its layer.
    this.heard.eachLayer((layer) => layer.unbindTooltip());
    this.heard.clearLayers();
    const places = (this.flight && this.flight.places) || {};
    const found = [[point.lat, point.lon]];
    for (const name of point.record.receivers) {
      if (!Object.prototype.hasOwnProperty.call(places, name)) continue;
      const [lat, lon] = places[name];
      const near = lon + 360 * Math.round((point.lon - lon) / 360);
      const km = distanceKm(point, { lat, lon });
      const line = L.polyline([[point.lat, point.lon], [lat, near]],
                              { pane: "receivers", className: "heard", weight: 1.5, interactive: false });
      line.bindTooltip(element("span", null, distanceText(km)),
                       { permanent: true, direction: "center", className: "distance", interactive: false });
      line.addTo(this.heard);
      const marker = L.circleMarker([lat, near], { pane: "receivers", radius: 5, weight: 1.5, fillOpacity: 1,
                                                   className: "receiver", bubblingMouseEvents: false });
      // An element, not text Leaflet would take as markup: names come from the air.
      marker.bindTooltip(element("span", null, receiverText(name)),
                         { permanent: true, direction: "right", offset: [6, 0], className: "receiver-name" });
      marker.addTo(this.heard);
      const path = marker.getElement();
      if (path) path.dataset.receiver = name;
      found.push([lat, near]);
    }
    return found;
  }
}
