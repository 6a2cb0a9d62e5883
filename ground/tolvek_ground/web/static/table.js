// SPDX-License-Identifier: MIT
// The table of records, newest first: start, status, every field by its
// label, the frames missing, why it is partial or rejected (and its audit),
// the receivers. A row selects its record. A live change replaces only the
// rows of the records that changed.

import { auditText, element, heading, isoTime, reasonText, receiverText, timeText, valueText } from "./values.js";

const FIRST_ROWS = 200;
const CHUNK_ROWS = 500;

export class RecordTable {
  constructor(table, onSelect) {
    this.head = table.tHead;
    this.body = table.tBodies[0];
    this.rows = new Map();                 // record key -> row
    this.body.addEventListener("click", (event) => {
      const row = event.target.closest("tr");
      if (row && row.dataset.key !== undefined) onSelect(row.dataset.key, "table");
    });
  }

  row(record) {
    const row = element("tr");
    row.dataset.key = record.key;
    row.dataset.start = isoTime(record.start);
    row.append(element("td", "start", timeText(record)),
               element("td", `status status-${record.status}`,
                       record.status + (record.ambiguous ? " (ambiguous)" : "") + (record.mark ? " (off the track)" : "")));
    if (record.mark) row.classList.add("marked");
    for (const field of this.fields) row.append(element("td", "field", valueText(field, record.fields[field.name])));
    const why = [reasonText(record), auditText(record)].filter(Boolean).join("; ");
    row.append(element("td", "missing", record.missing.join(", ")),
               element("td", "reason", why),
               element("td", "receivers", record.receivers.map(receiverText).join(", ")));
    if (record.key === this.selected) row.classList.add("selected");
    if (this.span) row.hidden = record.start < this.span[0] || record.start > this.span[1];
    return row;
  }

  // Every row anew with `full`; else the changed records' rows made again
  // and put in their places, and the rows of records gone taken out.
  // Gives the number of rows made.
  draw(flight, { full, changed, gone }) {
    this.fields = flight.schema ? flight.schema.fields : [];
    if (full) {
      const top = element("tr");
      for (const text of ["start", "status", ...this.fields.map(heading), "missing", "reason", "receivers"]) {
        top.append(element("th", null, text));
      }
      this.head.replaceChildren(top);
      this.rows.clear();
      this.body.replaceChildren();
      clearTimeout(this.timer);
      // The newest rows at once, the older ones a chunk at a time after:
      // a month's thousands of rows would hold up the first drawing.
      this.pending = flight.records.slice().reverse();
      this.drawPending(FIRST_ROWS);
      return flight.records.length;
    }
    this.drawPending(Infinity);
    for (const key of gone) {
      const row = this.rows.get(key);
      if (row) row.remove();
      this.rows.delete(key);
    }
    const changedKeys = new Set(changed.map((record) => record.key));
    // Newest first: each changed row goes before the row of the next older record that has one.
    let below = null;
    for (let index = 0; index < flight.records.length; index += 1) {
      const record = flight.records[index];
      if (!changedKeys.has(record.key)) {
        below = this.rows.get(record.key) || below;
        continue;
      }
      const row = this.row(record);
      const old = this.rows.get(record.key);
      if (old) old.replaceWith(row);
      else if (below) below.before(row);
      else this.body.append(row);
      this.rows.set(record.key, row);
      below = row;
    }
    this.filter();
    return changed.length;
  }

  // Appends up to `count` rows of the records still to be drawn, oldest
  // last, and leaves the rest for later.
  drawPending(count) {
    clearTimeout(this.timer);
    if (!this.pending || !this.pending.length) return;
    const rows = document.createDocumentFragment();
    for (const record of this.pending.splice(0, count)) {
      const row = this.row(record);
      rows.append(row);
      this.rows.set(record.key, row);
    }
    this.body.append(rows);
    if (this.pending.length) this.timer = setTimeout(() => this.drawPending(CHUNK_ROWS), 0);
  }

  setSpan(span) {
    this.span = span;
    this.filter();
  }

  filter() {
    if (!this.span && !this.filtered) return;
    this.filtered = Boolean(this.span);
    const [from, to] = this.span || [-Infinity, Infinity];
    for (const row of this.rows.values()) {
      const start = Date.parse(row.dataset.start) / 1000;
      row.hidden = start < from || start > to;
    }
  }

  select(key, from) {
    if (this.selected !== undefined && this.rows.has(this.selected)) {
      this.rows.get(this.selected).classList.remove("selected");
    }
    this.selected = key;
    const row = this.rows.get(key);
    if (!row) return;
    row.classList.add("selected");
    if (from === "map") {
      // Within the table's own box: the page stays where the map is.
      const box = this.body.closest("#table-box");
      const top = row.offsetTop - this.head.offsetHeight;
      if (top < box.scrollTop || row.offsetTop + row.offsetHeight > box.scrollTop + box.clientHeight) {
        box.scrollTop = Math.max(0, top - box.clientHeight / 3);
      }
    }
  }
}
