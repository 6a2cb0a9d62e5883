// SPDX-License-Identifier: MIT
// How the page shows a record's values: divided by their scale, with their
// unit; and where a record was. Every text from the database reaches the
// page through textContent, never as markup.

export function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}

export function isNumeric(field) {
  return field.kind === "range" || field.kind === "bits";
}

function decimals(field) {
  return field.scale > 1 ? Math.round(Math.log10(field.scale)) : 0;
}

// The value as people read it: a number divided by the field's scale.
export function shownNumber(field, value) {
  if (!isNumeric(field) || typeof value !== "number") return value;
  return field.scale > 1 ? value / field.scale : value;
}

// A value as it is stored, for one that is not of its field's kind (a
// hand-edited database): its text, or its JSON.
function storedText(value) {
  return typeof value === "string" ? value : JSON.stringify(value);
}

export function valueText(field, value) {
  if (value === undefined || value === null) return "";
  if (field.kind === "bool") return typeof value === "boolean" ? (value ? "yes" : "no") : storedText(value);
  if (!isNumeric(field) || typeof value !== "number") return storedText(value);
  return shownNumber(field, value).toFixed(decimals(field));
}

export function withUnit(field, value) {
  const text = valueText(field, value);
  return text && field.unit ? `${text} ${field.unit}` : text;
}

// What a field is called on the page (the server's label: "Battery", not
// "voltage_mv"), and with its unit.
export function label(field) {
  return field.label || field.name;
}

export function heading(field) {
  return field.unit ? `${label(field)} (${field.unit})` : label(field);
}

// The plotted value of any field: numbers shown, a bool as 0 or 1, an enum as its index.
export function plotValue(field, value) {
  if (field.kind === "bool") return typeof value === "boolean" ? Number(value) : null;
  if (field.kind === "enum") return field.values.includes(value) ? field.values.indexOf(value) : null;
  return typeof value === "number" ? shownNumber(field, value) : null;
}

// Unix seconds as the records command writes them: 2026-12-25T09:11:37Z,
// with the fraction where there is one (FT4's half seconds: 09:11:37.5Z).
export function isoTime(seconds) {
  const text = new Date(Math.round(seconds * 1000)).toISOString();
  return text.replace(/\.?0+Z$/, "Z");
}

export function timeText(record) {
  return isoTime(record.start).replace("T", " ");
}

export function receiverText(name) {
  // The station's own receiver (WSJT-X, its files) has no call sign in the store.
  return name === "" ? "this station" : name;
}

function assemblyText(record) {
  if (record.reason) return record.reason;
  if (record.missing.length) {
    const frames = record.missing.join(", ");
    return record.missing.length === 1 ? `frame ${frames} missing` : `frames ${frames} missing`;
  }
  return "";
}

// Why the record is not whole or not on the track: its mark (an implausible
// jump) first, then why it is partial, rejected or ambiguous.
export function reasonText(record) {
  return [record.mark, assemblyText(record)].filter(Boolean).join("; ");
}

// A record's audit, whatever its shape: a text, or an object's entries as
// "key: value" (its values as text), never as markup.
export function auditText(record) {
  const audit = record.audit;
  if (audit === undefined || audit === null) return "";
  if (typeof audit !== "object") return String(audit);
  return Object.keys(audit).map((key) => {
    const value = audit[key];
    return `${key}: ${typeof value === "object" && value !== null ? JSON.stringify(value) : String(value)}`;
  }).join(", ");
}

export function roleField(schema, role) {
  return schema.fields.find((field) => field.role === role) || null;
}

// Each record whose latitude and longitude arrived, with its place, but for
// those marked off the flight's track (implausible jumps): the track, the
// markers and the speeds never join them. Longitudes
// are unwrapped (each within 180° of the one before), so a track across the
// antimeridian runs on instead of crossing the whole map, and then moved by
// whole turns to lie mostly within -180 ... 180.
export function positions(flight) {
  const schema = flight.schema;
  const latitude = roleField(schema, "latitude");
  const longitude = roleField(schema, "longitude");
  if (!latitude || !longitude) return [];
  const found = [];
  let previous = null;
  flight.records.forEach((record, index) => {
    const lat = record.fields[latitude.name];
    const lon = record.fields[longitude.name];
    if (record.mark || typeof lat !== "number" || typeof lon !== "number") return;
    const latDegrees = shownNumber(latitude, lat);
    let lonDegrees = shownNumber(longitude, lon);
    if (Math.abs(latDegrees) > 90) return;
    if (previous !== null) lonDegrees += 360 * Math.round((previous - lonDegrees) / 360);
    previous = lonDegrees;
    found.push({ index, record, lat: latDegrees, lon: lonDegrees });
  });
  if (found.length) {
    const middle = found.reduce((sum, point) => sum + point.lon, 0) / found.length;
    const turns = Math.round(middle / 360);
    if (turns) found.forEach((point) => { point.lon -= 360 * turns; });
  }
  return found;
}
