// SPDX-License-Identifier: MIT
// A float prediction on the map: each altitude of its fan a dashed line
// from where it starts, the one at the balloon's own altitude stronger,
// with its times every few hours and where the balloon passes into day
// and night along it (the sun's elevation at each of its points, from the
// altitude it floats at); and a note naming the run, the spread and when
// it was made.
/* global L */

import { sunCrossings } from "./geo.js";
import { element, isoTime } from "./values.js";

// A label on the middle line at each whole multiple of this on the clock.
export const LABEL_SECONDS = 6 * 3600;

function clock(seconds) {
  // "06-21 18:00Z": the day too, as a prediction runs for days.
  return isoTime(Math.round(seconds / 60) * 60).slice(5, 16).replace("T", " ") + "Z";
}

// The line's points with longitudes unwrapped (each within 180° of the one
// before), its start on the copy of the world nearest `nearLon`.
function unwrapped(points, nearLon) {
  const found = [];
  let previous = nearLon;
  for (const [t, lat, lon] of points) {
    const turned = previous === null ? lon : lon + 360 * Math.round((previous - lon) / 360);
    found.push([t, lat, turned]);
    previous = turned;
  }
  return found;
}

// The place at `t` along a line of unwrapped points, straight between them.
function at(points, t) {
  for (let i = 1; i < points.length; i += 1) {
    const [t0, lat0, lon0] = points[i - 1];
    const [t1, lat1, lon1] = points[i];
    if (t >= t0 && t <= t1) {
      const share = t1 > t0 ? (t - t0) / (t1 - t0) : 0;
      return [lat0 + share * (lat1 - lat0), lon0 + share * (lon1 - lon0)];
    }
  }
  return null;
}

function hoursText(seconds) {
  const hours = Math.round(seconds / 360) / 10;
  return `${hours >= 0 ? "+" : ""}${hours} h`;
}

function label(layer, place, className, labelClass, text, direction) {
  const mark = L.circleMarker(place, { pane: "prediction", radius: 3.5, weight: 1.5, fillOpacity: 1,
                                       className, interactive: false });
  // An element, not markup: Leaflet would take a string as HTML.
  mark.bindTooltip(element("span", null, text), { permanent: true, direction, offset: [direction === "right" ? 5 : -5, 0],
                                                   className: labelClass, interactive: false });
  mark.addTo(layer);
  return mark;
}

// Draws `prediction` into `layer`; gives the note's nodes.
export function drawPrediction(layer, prediction, nearLon, latest) {
  const start = prediction.start;
  let centre = null;
  for (const line of prediction.lines) {
    const points = unwrapped(line.points, nearLon === null ? null : start.longitude
      + 360 * Math.round((nearLon - start.longitude) / 360));
    const path = L.polyline(points.map(([, lat, lon]) => [lat, lon]), {
      pane: "prediction", className: line.centre ? "prediction centre" : "prediction", weight: line.centre ? 2.5 : 1,
      interactive: false,
    });
    path.addTo(layer);
    const element_ = path.getElement();
    if (element_) element_.dataset.altitude = String(line.altitude);
    if (line.centre) centre = { line, points };
  }
  if (centre) {
    const { points } = centre;
    const first = points[0][0];
    const last = points[points.length - 1][0];
    for (let t = Math.floor(first / LABEL_SECONDS + 1) * LABEL_SECONDS; t <= last; t += LABEL_SECONDS) {
      const place = at(points, t);
      if (place) label(layer, place, "prediction-time", "prediction-label", `${clock(t)} (${hoursText(t - first)})`, "right");
    }
    const sun = sunCrossings(points, centre.line.altitude);
    for (const crossing of sun.events) {
      const mark = label(layer, [crossing.lat, crossing.lon], `sun ${crossing.event}`, "sun-label",
                         `${crossing.event} ${clock(crossing.time)}`, "left");
      const node = mark.getElement();
      if (node) node.dataset.time = String(crossing.time);
    }
  }
  const spread = Math.round(prediction.spread).toLocaleString("en-GB");
  const note = [
    element("strong", null, "prediction"),
    element("span", "run", ` GFS run ${isoTime(prediction.run).slice(0, 13).replace("T", " ")}Z`),
    element("span", null, `, ${prediction.lines.length} altitudes ±${spread} m`),
    element("br"),
    element("span", "from", `from ${clock(start.time)}`),
    element("span", null, ` to ${clock(Math.max(...prediction.lines.map((l) => l.points[l.points.length - 1][0])))}`),
    element("span", "made", `, made ${clock(prediction.made)}`),
  ];
  if (latest && latest.record.start > start.time) {
    note.push(element("br"), element("span", "stale",
                                     `it starts ${hoursText(latest.record.start - start.time).slice(1)} before the newest position`));
  }
  return note;
}
