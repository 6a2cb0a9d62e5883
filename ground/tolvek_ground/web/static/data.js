// SPDX-License-Identifier: MIT
// Reading the server's JSON, and what changed between two readings of a
// flight: the records added, changed and gone, each known by its start and
// frames, so a live change redraws only them.

// Objects without a prototype: a field or receiver named "constructor" or
// "toString" is one of the data's keys, never one an object already has.
function bare(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value)
    ? Object.assign(Object.create(null), value) : value;
}

async function text(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: ${response.status} ${(await response.text()).trim()}`);
  return response.text();
}

export async function json(url) {
  return JSON.parse(await text(url), (key, value) => bare(value));
}

// A flight as /api/flight gives it, its objects keyed by the data (the
// receivers' places, each record's fields and audit) without a prototype:
// parsed plainly and those made bare, a month's records in a tenth of the
// time a reviver takes over every object.
export async function flightJson(url) {
  const flight = JSON.parse(await text(url));
  flight.places = bare(flight.places || {});
  for (const record of flight.records || []) {
    record.fields = bare(record.fields);
    if (record.audit !== undefined) record.audit = bare(record.audit);
  }
  return flight;
}

// A record's identity: its start and its frames (two partial records may share a start).
export function recordKey(record) {
  return `${record.start}|${record.frames.map((frame) => (frame === null ? "\u0001" : frame)).join("|")}`;
}

function sameList(a, b) {
  return a.length === b.length && a.every((value, index) => value === b[index]);
}

function sameValue(a, b) {
  if (a === b) return true;
  return typeof a === "object" && typeof b === "object" && JSON.stringify(a) === JSON.stringify(b);
}

// Whether two readings of a record show the same: any change of it is
// drawn again. Compared value by value: a month of records is compared in
// a few milliseconds.
function same(a, b) {
  if (a.status !== b.status || a.verified !== b.verified || a.ambiguous !== b.ambiguous || a.reason !== b.reason
      || a.mark !== b.mark
      || !sameList(a.missing, b.missing) || !sameList(a.receivers, b.receivers) || !sameValue(a.audit, b.audit)) {
    return false;
  }
  const names = Object.keys(a.fields);
  if (names.length !== Object.keys(b.fields).length) return false;
  return names.every((name) => name in b.fields && sameValue(a.fields[name], b.fields[name]));
}

// The records of `next` each with its key and version; and, against the previous
// reading, which of them are new or changed and which keys went.
export function compare(previous, next) {
  const before = new Map();
  if (previous) for (const record of previous.records) before.set(record.key, record);
  const changed = [];
  for (const record of next.records) {
    record.receivers.sort();
    record.key = recordKey(record);
    const old = before.get(record.key);
    // Its version: the same while nothing it shows changes.
    record.version = old ? old.version : 0;
    if (!old || !same(old, record)) {
      record.version += 1;
      changed.push(record);
    }
    before.delete(record.key);
  }
  return { changed, gone: [...before.keys()] };
}
