// SPDX-License-Identifier: MIT
// What the positions say beyond the tracker's own fields: ground speed and
// course, climb rate, distance from the first position and travelled. A
// rate is taken over at least five minutes, so that a tracker heard every
// minute, its positions a few hundred metres coarse, does not show noise.

import { courseDegrees, distanceKm } from "./geo.js";
import { roleField, shownNumber } from "./values.js";

const RATE_SECONDS = 300;

// The computed series, each a field the plots and the "now" panel show alike.
export const COMPUTED = [
  { name: "ground speed", label: "Ground speed", unit: "km/h", kind: "computed", key: "speed" },
  { name: "climb rate", label: "Climb rate", unit: "m/s", kind: "computed", key: "climb" },
  { name: "distance", label: "Distance from the first position", unit: "km", kind: "computed", key: "fromStart" },
];

function altitudeOf(flight, record) {
  const field = roleField(flight.schema, "altitude");
  const value = field && record.fields[field.name];
  return typeof value === "number" ? shownNumber(field, value) : null;
}

// One entry per position (as positions() gives them): its start, altitude,
// and the speed (km/h), course (degrees), climb (m/s) since the position at
// least RATE_SECONDS before it, distance from the first and travelled (km).
export function derive(flight, points) {
  const found = [];
  let travelled = 0;
  let back = 0;
  points.forEach((point, number) => {
    const start = point.record.start;
    const altitude = altitudeOf(flight, point.record);
    if (number > 0) travelled += distanceKm(points[number - 1], point);
    while (back + 1 < number && start - points[back + 1].record.start >= RATE_SECONDS) back += 1;
    const entry = { index: point.index, start, altitude, travelled,
                    fromStart: number ? distanceKm(points[0], point) : 0, speed: null, course: null, climb: null };
    if (number > 0) {
      const earlier = points[back];
      const earlierEntry = found[back];
      const seconds = start - earlier.record.start;
      if (seconds > 0) {
        const km = distanceKm(earlier, point);
        entry.speed = km / (seconds / 3600);
        entry.course = km > 0.05 ? courseDegrees(earlier, point) : null;
        if (altitude !== null && earlierEntry.altitude !== null) entry.climb = (altitude - earlierEntry.altitude) / seconds;
      }
    }
    found.push(entry);
  });
  return found;
}
