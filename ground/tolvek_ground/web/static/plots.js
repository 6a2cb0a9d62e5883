// SPDX-License-Identifier: MIT
// A plot of every field over time, by its label and in its unit: numbers
// as lines, enums and bools as steps with every value named, and the
// computed ground speed, climb rate and distance. Time runs in round UTC
// ticks from the first record to the last. Dragging across a plot chooses
// a time span, which the map and the table show too. A live change
// updates the plots' points in place.
/* global Chart */

import { COMPUTED } from "./track.js";
import { element, heading, plotValue, timeText, withUnit } from "./values.js";

const MINUTE = 60;
const HOUR = 3600;
const DAY = 86400;
const STEPS = [MINUTE, 2 * MINUTE, 5 * MINUTE, 10 * MINUTE, 15 * MINUTE, 30 * MINUTE, HOUR, 2 * HOUR, 3 * HOUR,
               6 * HOUR, 12 * HOUR, DAY, 2 * DAY, 7 * DAY, 14 * DAY, 28 * DAY];

// Round ticks between two times: the fewest steps of a round size that
// give at most `most` ticks, each a whole multiple of it (midnight UTC for days).
export function timeTicks(min, max, most) {
  const step = STEPS.find((size) => (max - min) / size <= most) || STEPS[STEPS.length - 1];
  const ticks = [];
  for (let t = Math.ceil(min / step) * step; t <= max; t += step) ticks.push(t);
  return { step, ticks };
}

export function tickText(seconds, step) {
  const iso = new Date(seconds * 1000).toISOString();
  const day = iso.slice(5, 10);
  if (step >= DAY || seconds % DAY === 0) return day;
  return iso.slice(11, 16);
}

function numberText(value) {
  return Number.isInteger(value) ? String(value) : String(Number(value.toFixed(6)));
}

// Each plotted series: a field of the schema, or a computed one.
function seriesOf(flight) {
  return [...flight.schema.fields, ...COMPUTED];
}

export class Plots {
  constructor(node, onSpan) {
    this.node = node;
    this.onSpan = onSpan;
    this.charts = new Map();
    this.span = null;
  }

  // The points of a series: [x, y] with the record's index beside each.
  pointsOf(series, flight, derived) {
    const points = [];
    const indexes = [];
    if (series.kind === "computed") {
      for (const entry of derived) {
        const y = entry[series.key];
        if (y === null || !Number.isFinite(y)) continue;
        points.push({ x: entry.start, y: Math.round(y * 100) / 100 });
        indexes.push(entry.index);
      }
      return { points, indexes };
    }
    flight.records.forEach((record, index) => {
      const y = plotValue(series, record.fields[series.name]);
      if (y === null || y === undefined) return;
      points.push({ x: record.start, y });
      indexes.push(index);
    });
    return { points, indexes };
  }

  // Draws every plot anew (a new flight or schema), or, with `full` false,
  // gives each its points again and redraws it in place.
  draw(flight, derived, { full, colour }) {
    this.flight = flight;
    this.colour = colour;
    const records = flight.records;
    this.range = records.length ? [records[0].start, records[records.length - 1].start] : null;
    if (full) {
      for (const { chart } of this.charts.values()) chart.destroy();
      this.charts.clear();
      this.node.replaceChildren();
    }
    let redrawn = 0;
    for (const series of seriesOf(flight)) {
      const { points, indexes } = this.pointsOf(series, flight, derived);
      const entry = this.charts.get(series.name);
      if (entry) {
        entry.indexes = indexes;
        entry.chart.data.datasets[0].data = points;
        this.setRange(entry.chart);
        entry.chart.update("none");
      } else {
        this.charts.set(series.name, { chart: this.make(series, points), indexes, series });
        this.charts.get(series.name).indexes = indexes;
      }
      redrawn += 1;
    }
    return redrawn;
  }

  setRange(chart) {
    const [min, max] = this.span || this.range || [0, 1];
    chart.options.scales.x.min = min;
    chart.options.scales.x.max = max > min ? max : min + 60;
  }

  make(series, points) {
    const box = element("div", "plot");
    box.dataset.field = series.name;
    box.append(element("h2", null, heading(series)));
    const canvasBox = element("div", "canvas-box");
    const canvas = element("canvas");
    canvas.setAttribute("aria-label", `${heading(series)} over time`);
    canvasBox.append(canvas);
    box.append(canvasBox);
    this.node.append(box);
    const steps = series.kind === "enum" || series.kind === "bool";
    const labels = series.kind === "enum" ? series.values : series.kind === "bool" ? ["no", "yes"] : null;
    const many = points.length > 400;
    const plots = this;
    const chart = new Chart(canvas, {
      type: "line",
      data: { datasets: [{ label: heading(series), data: points, borderColor: this.colour, backgroundColor: this.colour,
                           borderWidth: 1.5, pointRadius: many ? 0 : 2, pointHoverRadius: 5,
                           stepped: steps ? "before" : false, tension: 0, indexAxis: "x" }] },
      options: {
        animation: false, parsing: false, normalized: true, responsive: true, maintainAspectRatio: false,
        interaction: { mode: "nearest", axis: "x", intersect: false },
        scales: {
          x: {
            type: "linear",
            title: { display: true, text: "UTC", font: { size: 9 }, padding: 0 },
            afterBuildTicks(scale) {
              const { step, ticks } = timeTicks(scale.min, scale.max, Math.max(2, Math.floor(scale.width / 70)));
              scale.tolvekStep = step;
              scale.ticks = ticks.map((value) => ({ value }));
            },
            ticks: { autoSkip: false, maxRotation: 0, font: { size: 10 },
                     callback(value) { return tickText(value, this.tolvekStep); } },
          },
          y: labels
            ? { min: -0.5, max: labels.length - 0.5, afterBuildTicks(scale) {
                  scale.ticks = labels.map((_, value) => ({ value }));
                },
                ticks: { autoSkip: false, font: { size: 10 }, callback: (v) => labels[v] ?? "" } }
            : { ticks: { maxTicksLimit: 5, font: { size: 10 }, callback: numberText } },
        },
        plugins: {
          legend: { display: false },
          decimation: { enabled: true, algorithm: "min-max" },
          tooltip: {
            callbacks: {
              title: (items) => {
                if (!items.length) return "";
                const entry = plots.charts.get(series.name);
                const record = plots.flight.records[entry.indexes[items[0].dataIndex]];
                return record ? `${timeText(record)} (${record.status})` : "";
              },
              label: (item) => {
                const entry = plots.charts.get(series.name);
                if (series.kind === "computed") return `${series.label}: ${item.parsed.y} ${series.unit}`;
                const record = plots.flight.records[entry.indexes[item.dataIndex]];
                return `${heading(series)}: ${record ? withUnit(series, record.fields[series.name]) : ""}`;
              },
            },
          },
        },
      },
    });
    this.setRange(chart);
    chart.update("none");
    this.dragging(canvasBox, chart);
    return chart;
  }

  // Dragging across a plot: a band follows the pointer, and letting go
  // chooses the span under it (less than a few pixels is a click).
  dragging(box, chart) {
    let from = null;
    const band = element("div", "band");
    band.hidden = true;
    box.append(band);
    const x = (event) => event.clientX - box.getBoundingClientRect().left;
    box.addEventListener("pointerdown", (event) => {
      if (event.button !== 0) return;
      from = x(event);
      box.setPointerCapture(event.pointerId);
    });
    box.addEventListener("pointermove", (event) => {
      if (from === null) return;
      const to = x(event);
      band.hidden = Math.abs(to - from) < 4;
      band.style.left = `${Math.min(from, to)}px`;
      band.style.width = `${Math.abs(to - from)}px`;
    });
    const end = (event) => {
      if (from === null) return;
      const to = x(event);
      band.hidden = true;
      const start = from;
      from = null;
      if (Math.abs(to - start) < 6) return;
      const offset = chart.canvas.getBoundingClientRect().left - box.getBoundingClientRect().left;
      const times = [start, to].map((px) => chart.scales.x.getValueForPixel(px - offset)).sort((a, b) => a - b);
      this.onSpan(times);
    };
    box.addEventListener("pointerup", end);
    box.addEventListener("pointercancel", () => { from = null; band.hidden = true; });
  }

  setSpan(span) {
    this.span = span;
    for (const { chart } of this.charts.values()) {
      this.setRange(chart);
      chart.update("none");
    }
  }

  select(index) {
    for (const { chart, indexes } of this.charts.values()) {
      const at = indexes.indexOf(index);
      const active = at < 0 ? [] : [{ datasetIndex: 0, index: at }];
      chart.setActiveElements(active);
      chart.update("none");
    }
  }
}
