// SPDX-License-Identifier: MIT
// The earth and the sun as the page needs them: distances and courses on
// a sphere, Maidenhead locators, and the sun's elevation at a place (the
// usual low-precision formulas: a tenth of a degree, plenty for "when
// does the tracker wake").

const EARTH_KM = 6371.0088;
const RAD = Math.PI / 180;

export function distanceKm(a, b) {
  const dLat = (b.lat - a.lat) * RAD;
  const dLon = (b.lon - a.lon) * RAD;
  const h = Math.sin(dLat / 2) ** 2 + Math.cos(a.lat * RAD) * Math.cos(b.lat * RAD) * Math.sin(dLon / 2) ** 2;
  return 2 * EARTH_KM * Math.asin(Math.min(1, Math.sqrt(h)));
}

// The initial course from a to b, degrees clockwise from north, 0 ... 360.
export function courseDegrees(a, b) {
  const dLon = (b.lon - a.lon) * RAD;
  const y = Math.sin(dLon) * Math.cos(b.lat * RAD);
  const x = Math.cos(a.lat * RAD) * Math.sin(b.lat * RAD) - Math.sin(a.lat * RAD) * Math.cos(b.lat * RAD) * Math.cos(dLon);
  return (Math.atan2(y, x) / RAD + 360) % 360;
}

const POINTS = ["N", "NNE", "NE", "ENE", "E", "ESE", "SE", "SSE", "S", "SSW", "SW", "WSW", "W", "WNW", "NW", "NNW"];

export function compass(degrees) {
  return POINTS[Math.round(degrees / 22.5) % 16];
}

// The 6-character locator of a place: field, square, subsquare.
export function locator(lat, lon) {
  let x = ((lon + 180) % 360 + 360) % 360;
  let y = Math.min(Math.max(lat + 90, 0), 179.999999);
  const letter = (n, base) => String.fromCharCode(base.charCodeAt(0) + n);
  const field = letter(Math.floor(x / 20), "A") + letter(Math.floor(y / 10), "A");
  x %= 20;
  y %= 10;
  const square = String(Math.floor(x / 2)) + String(Math.floor(y));
  x %= 2;
  y %= 1;
  return field + square + letter(Math.floor(x * 12), "a") + letter(Math.floor(y * 24), "a");
}

// The sun's elevation above the horizon, degrees, at a place and Unix time.
export function sunElevation(lat, lon, seconds) {
  const d = seconds / 86400 - 10957.5;                     // days from J2000.0
  const g = (357.529 + 0.98560028 * d) * RAD;
  const q = 280.459 + 0.98564736 * d;
  const ecliptic = (q + 1.915 * Math.sin(g) + 0.020 * Math.sin(2 * g)) * RAD;
  const tilt = (23.439 - 0.00000036 * d) * RAD;
  const ascension = Math.atan2(Math.cos(tilt) * Math.sin(ecliptic), Math.cos(ecliptic));
  const declination = Math.asin(Math.sin(tilt) * Math.sin(ecliptic));
  const sidereal = (280.46061837 + 360.98564736629 * d) * RAD;
  const hour = sidereal + lon * RAD - ascension;
  const phi = lat * RAD;
  return Math.asin(Math.sin(phi) * Math.sin(declination) + Math.cos(phi) * Math.cos(declination) * Math.cos(hour)) / RAD;
}

// How far below the flat horizon the sun is still seen from a height: a
// balloon at 12 km sees it rise 3.5° earlier than the ground below.
export function horizonDip(altitudeMetres) {
  const h = Math.max(0, altitudeMetres || 0) / 1000;
  return Math.acos(EARTH_KM / (EARTH_KM + h)) / RAD;
}

// The next time after `seconds` the sun rises past `elevation` at a place,
// within two days; null in a polar night or day.
export function nextSunrise(lat, lon, seconds, elevation) {
  const step = 600;
  let before = sunElevation(lat, lon, seconds) - elevation;
  for (let t = seconds + step; t <= seconds + 2 * 86400; t += step) {
    const now = sunElevation(lat, lon, t) - elevation;
    if (before < 0 && now >= 0) {
      let low = t - step;
      let high = t;
      while (high - low > 10) {
        const middle = (low + high) / 2;
        if (sunElevation(lat, lon, middle) - elevation < 0) low = middle; else high = middle;
      }
      return high;
    }
    before = now;
  }
  return null;
}

// Where a path of [Unix seconds, lat, lon] points, straight between them,
// passes into day and night as seen from `altitudeMetres`: the sun's centre
// crossing the horizon's dip there, as the "now" panel reckons it. Gives
// whether the path starts in daylight and each crossing, in order, as
// { event: "sunrise" | "sunset", time, lat, lon }.
export function sunCrossings(points, altitudeMetres) {
  const edge = -horizonDip(altitudeMetres);
  const place = (a, b, t) => {
    const share = b[0] > a[0] ? (t - a[0]) / (b[0] - a[0]) : 0;
    const east = ((b[2] - a[2] + 540) % 360) - 180;
    return [a[1] + share * (b[1] - a[1]), a[2] + share * east];
  };
  const above = (t, lat, lon) => sunElevation(lat, lon, t) - edge > 0;
  const events = [];
  if (!points.length) return { day: null, events };
  let before = above(...points[0]);
  const day = before;
  for (let i = 1; i < points.length; i += 1) {
    const a = points[i - 1];
    const b = points[i];
    const after = above(...b);
    if (after !== before) {
      let low = a[0];
      let high = b[0];
      while (high - low > 1) {
        const middle = (low + high) / 2;
        if (above(middle, ...place(a, b, middle)) === before) low = middle; else high = middle;
      }
      const [lat, lon] = place(a, b, high);
      events.push({ event: after ? "sunrise" : "sunset", time: high, lat, lon });
    }
    before = after;
  }
  return { day, events };
}
