// SPDX-License-Identifier: MIT
// Reading the server's JSON, and what changed between two readings of a
// flight: the records added, changed and gone, each known by its start and
// frames, so a live change redraws only them.

// Objects without a prototype: a field or receiver named "constructor" or
// "toString" is one of the data's keys, never one an object already has.
function withoutPrototypes(key, value) {
  return value !== null && typeof value === "object" && !Array.isArray(value)
    ? Object.assign(Object.create(null), value) : value;
}

export async function json(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: ${response.status} ${(await response.text()).trim()}`);
  return JSON.parse(await response.text(), withoutPrototypes);
}

export function recordKey(record) {
  return `${record.start}|${JSON.stringify(record.frames)}`;
}

// What a record shows: any change of it is drawn again.
function shown(record) {
  return JSON.stringify([record.status, record.fields, record.missing, record.verified, record.ambiguous,
                         record.reason, record.receivers, record.audit]);
}

// The records of `next` each with its key and signature; and, against the
// previous reading, which of them are new or changed and which keys went.
export function compare(previous, next) {
  const before = new Map();
  if (previous) for (const record of previous.records) before.set(record.key, record.signature);
  const changed = [];
  for (const record of next.records) {
    record.receivers.sort();
    record.key = recordKey(record);
    record.signature = shown(record);
    if (before.get(record.key) !== record.signature) changed.push(record);
    before.delete(record.key);
  }
  return { changed, gone: [...before.keys()] };
}
