// SPDX-License-Identifier: MIT
// The table of records, newest first: start, status, every field, the
// frames missing, the reason, the receivers. A row selects its record.

import { element, heading, isoTime, reasonText, receiverText, timeText, valueText } from "./values.js";

export class RecordTable {
  constructor(table, onSelect) {
    this.head = table.tHead;
    this.body = table.tBodies[0];
    this.rows = new Map();
    this.body.addEventListener("click", (event) => {
      const row = event.target.closest("tr");
      if (row && row.dataset.index !== undefined) onSelect(Number(row.dataset.index), "table");
    });
  }

  draw(flight) {
    const fields = flight.schema ? flight.schema.fields : [];
    const headings = ["start", "status", ...fields.map(heading), "missing", "reason", "receivers"];
    const top = element("tr");
    for (const text of headings) top.append(element("th", null, text));
    this.head.replaceChildren(top);
    this.rows.clear();
    const rows = document.createDocumentFragment();
    for (let index = flight.records.length - 1; index >= 0; index -= 1) {
      const record = flight.records[index];
      const row = element("tr");
      row.dataset.index = String(index);
      row.dataset.start = isoTime(record.start);
      row.append(element("td", "start", timeText(record)),
                 element("td", `status status-${record.status}`,
                         record.status + (record.ambiguous ? " (ambiguous)" : "")));
      for (const field of fields) row.append(element("td", "field", valueText(field, record.fields[field.name])));
      row.append(element("td", "missing", record.missing.join(", ")),
                 element("td", "reason", reasonText(record)),
                 element("td", "receivers", record.receivers.map(receiverText).join(", ")));
      rows.append(row);
      this.rows.set(index, row);
    }
    this.body.replaceChildren(rows);
  }

  select(index, from) {
    if (this.selected !== undefined && this.rows.has(this.selected)) {
      this.rows.get(this.selected).classList.remove("selected");
    }
    this.selected = index;
    const row = this.rows.get(index);
    if (!row) return;
    row.classList.add("selected");
    if (from === "map") row.scrollIntoView({ block: "nearest" });
  }
}
