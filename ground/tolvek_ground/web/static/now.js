// SPDX-License-Identifier: MIT
// "Now": the flight's state at a glance. Where it is (coordinates and
// locator), how high, how fast and which way, how fast it climbs, how far
// it has come, when it was last heard and by whom, and where the sun is
// for it: trackers run on sunlight, so at night the panel says when the
// tracker may be heard again.

import { distanceText } from "./map.js";
import { agoText } from "./live.js";
import { compass, distanceKm, horizonDip, locator, nextSunrise, sunElevation } from "./geo.js";
import { element, isoTime, receiverText } from "./values.js";

function degrees(value, positive, negative) {
  return `${Math.abs(value).toFixed(4)}° ${value < 0 ? negative : positive}`;
}

function utc(seconds) {
  return isoTime(Math.round(seconds)).replace("T", " ");
}

function clock(seconds) {
  return `${new Date(seconds * 1000).toISOString().slice(11, 16)}Z`;
}

function duration(seconds) {
  const minutes = Math.max(1, Math.round(seconds / 60));
  return minutes < 60 ? `${minutes} min` : `${Math.floor(minutes / 60)} h ${minutes % 60} min`;
}

// A time with how long ago it was; the page keeps the second part up to date.
function ago(seconds) {
  const box = element("span");
  box.append(element("span", null, utc(seconds)), ", ");
  const relative = element("span", "ago", agoText(Date.now() / 1000 - seconds));
  relative.dataset.ago = String(seconds);
  box.append(relative);
  return box;
}

export function refreshAgo(node) {
  for (const span of node.querySelectorAll("[data-ago]")) {
    span.textContent = agoText(Date.now() / 1000 - Number(span.dataset.ago));
  }
}

function sunText(point, altitude, now) {
  const elevation = sunElevation(point.lat, point.lon, now);
  const dip = horizonDip(altitude);
  if (elevation >= 0) return `${Math.round(elevation)}° above the horizon`;
  if (elevation > -dip) {
    return `${Math.round(-elevation)}° below the horizon, in view from ${Math.round(altitude).toLocaleString("en-GB")} m`;
  }
  const rise = nextSunrise(point.lat, point.lon, now, -dip);
  const night = `${Math.round(-elevation)}° below the horizon: the tracker may sleep`;
  return rise === null ? `${night} through a polar night`
    : `${night}; sunrise there at ${clock(rise)} (in ${duration(rise - now)}), when it is expected to wake`;
}

// `listed` is the flight as the overview lists it (its first record), so
// that a span starting after the launch says so.
export function drawNow(node, flight, points, derived, listed) {
  const list = element("dl", "now-list");
  const add = (item, term, value) => {
    const dd = element("dd", null, typeof value === "string" ? value : undefined);
    if (typeof value !== "string") dd.append(value);
    dd.dataset.item = item;
    list.append(element("dt", null, term), dd);
  };
  const records = flight.records;
  const point = points.length ? points[points.length - 1] : null;
  const entry = derived.length ? derived[derived.length - 1] : null;
  if (point) {
    const where = element("span");
    where.append(`${degrees(point.lat, "N", "S")}, ${degrees(((point.lon + 540) % 360) - 180, "E", "W")} `,
                 element("span", "locator", locator(point.lat, point.lon)));
    add("position", "position", where);
    add("as-of", "as of", utc(point.record.start));
    if (entry.altitude !== null) add("altitude", "altitude", `${Math.round(entry.altitude).toLocaleString("en-GB")} m`);
    if (entry.speed !== null) {
      add("speed", "ground speed",
          `${Math.round(entry.speed)} km/h` + (entry.course === null ? "" : `, course ${Math.round(entry.course)}° (${compass(entry.course)})`));
    }
    if (entry.climb !== null) add("climb", "climb rate", `${entry.climb >= 0 ? "+" : "−"}${Math.abs(entry.climb).toFixed(1)} m/s`);
    const fromLaunch = listed && records.length && listed.first === records[0].start;
    add("distance", fromLaunch ? "from launch" : `from ${utc(points[0].record.start)}`,
        `${distanceText(entry.fromStart)}, ${distanceText(entry.travelled)} travelled`);
  } else {
    add("position", "position", "none: the map says why");
  }
  if (flight.last_heard) add("heard", "last heard", ago(flight.last_heard));
  else add("heard", "last heard", "not heard yet");
  const last = records.length ? records[records.length - 1] : null;
  if (last) {
    add("receivers", "receivers", `${last.receivers.length}: ${last.receivers.map(receiverText).join(", ") || "none"}`);
    const places = flight.places || {};
    let farthest = null;
    if (point) {
      for (const name of last.receivers) {
        if (!Object.prototype.hasOwnProperty.call(places, name)) continue;
        const [lat, lon] = places[name];
        const km = distanceKm(point, { lat, lon });
        if (!farthest || km > farthest.km) farthest = { name, km };
      }
    }
    if (farthest) add("farthest", "farthest", `${receiverText(farthest.name)}, ${distanceText(farthest.km)}`);
  }
  if (point) add("sun", "sun", sunText(point, entry.altitude, Date.now() / 1000));
  node.replaceChildren(list);
}
