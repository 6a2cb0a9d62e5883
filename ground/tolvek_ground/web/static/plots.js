// SPDX-License-Identifier: MIT
// A plot of every field over time, by its label and in its unit: numbers
// as lines, enums and bools as steps with every value named, and the
// computed ground speed, climb rate and distance. Time runs in round UTC
// ticks from the first record to the last. Dragging across a plot chooses
// a time span, which the map and the table show too. A live change
// updates the plots' points in place; a plot out of view is drawn when it
// comes into view.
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
    this.charts = new Map();               // series name -> { series, box, canvas, chart, points, indexes, ... }
    this.span = null;
    this.selected = -1;
    // A plot out of view is drawn once it comes into view: a live change
    // redraws only the plots one sees.
    this.observer = new IntersectionObserver((entries) => {
      for (const seen of entries) {
        const entry = this.charts.get(seen.target.dataset.field);
        if (!entry) continue;
        entry.visible = seen.isIntersecting;
        if (entry.visible && entry.stale) this.render(entry);
      }
    });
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
      // A record off the track is another tracker's, or made of wrong frames: the table shows it.
      if (record.mark) return;
      const y = plotValue(series, record.fields[series.name]);
      if (y === null || y === undefined) return;
      points.push({ x: record.start, y });
      indexes.push(index);
    });
    return { points, indexes };
  }

  // Every plot made anew with `full` (a new flight or schema), else given
  // its points again; either way drawn now where it is in view, and when
  // it comes into view otherwise.
  draw(flight, derived, { full, colour }) {
    this.flight = flight;
    this.colour = colour;
    const records = flight.records;
    this.range = records.length ? [records[0].start, records[records.length - 1].start] : null;
    if (full) {
      for (const entry of this.charts.values()) {
        this.observer.unobserve(entry.box);
        if (entry.chart) entry.chart.destroy();
      }
      this.charts.clear();
      this.node.replaceChildren();
      for (const series of seriesOf(flight)) this.charts.set(series.name, this.box(series));
      // Which are in view now, before the table below them is laid out.
      const height = window.innerHeight;
      for (const entry of this.charts.values()) {
        const box = entry.box.getBoundingClientRect();
        entry.visible = box.bottom > 0 && box.top < height;
        this.observer.observe(entry.box);
      }
    }
    for (const entry of this.charts.values()) {
      Object.assign(entry, this.pointsOf(entry.series, flight, derived));
      entry.stale = true;
      if (entry.visible) this.render(entry);
    }
  }

  box(series) {
    const box = element("div", "plot");
    box.dataset.field = series.name;
    box.dataset.drawn = "no";
    box.append(element("h2", null, heading(series)));
    const canvasBox = element("div", "canvas-box");
    const canvas = element("canvas");
    canvas.setAttribute("aria-label", `${heading(series)} over time`);
    canvasBox.append(canvas);
    box.append(canvasBox);
    this.node.append(box);
    return { series, box, canvasBox, canvas, chart: null, visible: false, stale: true };
  }

  render(entry) {
    if (!entry.chart) {
      entry.chart = this.make(entry.series, entry.points, entry.canvas);
      this.dragging(entry.canvasBox, entry.chart);
    } else {
      entry.chart.data.datasets[0].data = entry.points;
    }
    this.setRange(entry.chart);
    const at = entry.indexes.indexOf(this.selected);
    entry.chart.setActiveElements(at < 0 ? [] : [{ datasetIndex: 0, index: at }]);
    entry.chart.update("none");
    entry.stale = false;
    entry.box.dataset.drawn = "yes";
  }

  setRange(chart) {
    const [min, max] = this.span || this.range || [0, 1];
    chart.options.scales.x.min = min;
    chart.options.scales.x.max = max > min ? max : min + 60;
  }

  make(series, points, canvas) {
    const steps = series.kind === "enum" || series.kind === "bool";
    const labels = series.kind === "enum" ? series.values : series.kind === "bool" ? ["no", "yes"] : null;
    const many = points.length > 400;
    const plots = this;
    return new Chart(canvas, {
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
                const record = plots.flight.records[plots.charts.get(series.name).indexes[items[0].dataIndex]];
                return record ? `${timeText(record)} (${record.status})` : "";
              },
              label: (item) => {
                if (series.kind === "computed") return `${series.label}: ${item.parsed.y} ${series.unit}`;
                const record = plots.flight.records[plots.charts.get(series.name).indexes[item.dataIndex]];
                return `${heading(series)}: ${record ? withUnit(series, record.fields[series.name]) : ""}`;
              },
            },
          },
        },
      },
    });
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
    for (const entry of this.charts.values()) {
      entry.stale = true;
      if (entry.visible) this.render(entry);
    }
  }

  select(index) {
    this.selected = index;
    for (const entry of this.charts.values()) {
      if (!entry.chart) continue;
      if (!entry.visible) {
        entry.stale = true;
        continue;
      }
      const at = entry.indexes.indexOf(index);
      entry.chart.setActiveElements(at < 0 ? [] : [{ datasetIndex: 0, index: at }]);
      entry.chart.update("none");
    }
  }
}
