// SPDX-License-Identifier: MIT
// The chosen record in full: its values, why it is partial or rejected and
// its audit, and who heard it: each receiver's call, locator, distance,
// SNR and frequency, the frames it reported, and the spot lines behind
// them (the station's file and line each report was read from).

import { distanceText } from "./map.js";
import { distanceKm } from "./geo.js";
import { auditText, element, heading, isoTime, reasonText, receiverText, timeText, withUnit } from "./values.js";

function cells(row, texts) {
  for (const text of texts) row.append(element("td", null, text));
  return row;
}

// Each receiver's reports of the record's frames, the receivers farthest first.
export function receptions(recordReports, point, places) {
  const byReceiver = new Map();
  for (const frame of recordReports.frames) {
    for (const report of frame.reports) {
      if (!byReceiver.has(report.receiver)) {
        byReceiver.set(report.receiver, { receiver: report.receiver, locator: report.locator, reports: [] });
      }
      const entry = byReceiver.get(report.receiver);
      entry.locator = entry.locator || report.locator;
      entry.reports.push({ ...report, position: frame.position, text: frame.text, start: frame.start });
    }
  }
  const found = [...byReceiver.values()];
  for (const entry of found) {
    const place = Object.prototype.hasOwnProperty.call(places, entry.receiver) ? places[entry.receiver] : null;
    entry.km = point && place ? distanceKm(point, { lat: place[0], lon: place[1] }) : null;
  }
  found.sort((a, b) => (b.km ?? -1) - (a.km ?? -1) || (a.receiver < b.receiver ? -1 : 1));
  return found;
}

function megahertz(hz) {
  return `${(hz / 1e6).toFixed(6)} MHz`;
}

export function drawRecord(node, flight, record, point, reports) {
  const box = element("div");
  const title = element("h2", null, `${timeText(record)}, ${record.status}${record.ambiguous ? ", ambiguous" : ""}`);
  box.append(title);
  const why = reasonText(record);
  if (why) box.append(element("p", "why", why));
  const audit = auditText(record);
  if (audit) box.append(element("p", "audit", `audit: ${audit}`));
  const values = element("dl", "values");
  for (const field of flight.schema.fields) {
    if (field.name in record.fields) {
      values.append(element("dt", null, heading(field)), element("dd", null, withUnit(field, record.fields[field.name])));
    }
  }
  box.append(values);
  if (!reports) {
    box.append(element("p", "note", "the receivers' reports are being read"));
    node.replaceChildren(box);
    return;
  }
  const mine = reports.records.find((candidate) => JSON.stringify(candidate.frames.map((f) => f.text))
                                                   === JSON.stringify(record.frames)) || reports.records[0];
  if (!mine) {
    box.append(element("p", "note", "this record is no longer stored"));
    node.replaceChildren(box);
    return;
  }
  const found = receptions(mine, point, flight.places || {});
  const table = element("table", "receptions");
  table.append(cells(element("tr"), ["receiver", "locator", "distance", "SNR", "frequency", "frames"]));
  for (const entry of found) {
    const snrs = entry.reports.map((report) => `${report.snr}`).join(" / ");
    const frequencies = [...new Set(entry.reports.map((report) => megahertz(report.frequency_hz)))].join(", ");
    const row = cells(element("tr"), [receiverText(entry.receiver), entry.locator || "", entry.km === null ? "" : distanceText(entry.km),
                                      `${snrs} dB`, frequencies, entry.reports.map((report) => report.position).join(", ")]);
    row.dataset.receiver = entry.receiver;
    table.append(row);
  }
  box.append(element("h3", null, `heard by ${found.length} receiver${found.length === 1 ? "" : "s"}`), table);
  const lines = element("details", "spots");
  lines.append(element("summary", null, "spot lines"));
  const list = element("ol");
  for (const frame of mine.frames) {
    for (const report of frame.reports) {
      const where = report.source ? ` (${report.source}${report.line ? ` line ${report.line}` : ""})` : "";
      list.append(element("li", null, `${isoTime(frame.start).replace("T", " ")} frame ${frame.position} ${frame.text} `
        + `heard by ${receiverText(report.receiver)}${report.locator ? ` ${report.locator}` : ""} at ${report.snr} dB, `
        + `${megahertz(report.frequency_hz)}${where}`));
    }
    if (frame.text === null) list.append(element("li", "missing", `frame ${frame.position} not heard`));
  }
  lines.append(list);
  box.append(lines);
  node.replaceChildren(box);
}
